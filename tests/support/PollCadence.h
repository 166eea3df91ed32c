// The program's polls as the device end saw them.
#pragma once

#include "DeviceSim.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zentrik::test
{

// True when polls keep coming at the designed 50 ms: at least a few of them, two
// of them about 50 ms apart, and no more than 30 a second. The shortest gap, not
// the rate, shows that the timer's interval is short enough: on a loaded machine
// a late tick is not made up, so gaps stretch and the rate falls, but the first
// ticks on time show the interval. Watches for span, and
// on up to limit while no gap on time has come; prints the rate seen.
::testing::AssertionResult
PollsAtTheDesignedCadence(const zentrik::sim::DeviceSim& device,
                          std::chrono::milliseconds span = std::chrono::seconds(2),
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace zentrik::test
