#include "PollCadence.h"

#include "DeviceProtocol.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace zentrik::test
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

::testing::AssertionResult PollsAtTheDesignedCadence(const zentrik::sim::DeviceSim& device,
                                                     std::chrono::milliseconds span,
                                                     std::chrono::milliseconds limit)
{
    // A gap well over the interval means a tick was late, or the interval is longer.
    constexpr auto onTime = 75ms;
    // Load only slows polls down: more than this many a second is a timer set too short.
    constexpr double fastest = 30.0;

    const std::size_t first = device.ReceivedCount();
    const auto start = Clock::now();
    std::vector<Clock::time_point> polls;
    Clock::duration shortest = Clock::duration::max();
    std::size_t seen = first;
    for (;;) {
        const auto run = device.ReceivedSince(seen);
        for (const auto& byte : run.bytes) {
            if (byte.value != zentrik::PollRequest)
                continue;
            if (!polls.empty())
                shortest = std::min(shortest, byte.at - polls.back());
            polls.push_back(byte.at);
        }
        seen = run.first + run.bytes.size();
        const auto elapsed = Clock::now() - start;
        if ((elapsed >= span && shortest <= onTime && polls.size() >= 3) || elapsed >= limit)
            break;
        std::this_thread::sleep_for(20ms); // the next look at the device's record
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = double(polls.size()) / seconds;
    const auto shortestMs = std::chrono::duration_cast<std::chrono::milliseconds>(shortest).count();
    std::printf("polls per second: %.1f over %.1f s, shortest gap %lld ms\n", rate, seconds,
                polls.size() >= 2 ? static_cast<long long>(shortestMs) : -1LL);
    std::fflush(stdout); // a child forked later must not print it again
    if (polls.size() < 3)
        return ::testing::AssertionFailure() << polls.size() << " polls in " << seconds << " s";
    if (shortest > onTime)
        return ::testing::AssertionFailure()
               << "no two polls came about 50 ms apart: the shortest gap was " << shortestMs << " ms";
    if (rate > fastest)
        return ::testing::AssertionFailure() << rate << " polls per second, more than 20";
    return ::testing::AssertionSuccess();
}

} // namespace zentrik::test
