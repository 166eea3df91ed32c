// What this process holds and has used: descriptors, threads, processor time; and
// whether it is a Windows program running under Wine.
#pragma once

#include <chrono>

namespace zentrik::test
{

int OpenDescriptors();
int Threads();
// Processor time of the whole process, user and system.
std::chrono::duration<double> ProcessCpuTime();
// False outside Windows builds.
bool UnderWine();

} // namespace zentrik::test
