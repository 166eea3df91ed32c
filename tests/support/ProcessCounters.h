// What this process holds and has used: descriptors, threads, processor time.
#pragma once

#include <chrono>

namespace zentrik::test
{

int OpenDescriptors();
int Threads();
// Processor time of the whole process, user and system.
std::chrono::duration<double> ProcessCpuTime();

} // namespace zentrik::test
