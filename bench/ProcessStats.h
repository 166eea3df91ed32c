// What /proc tells of another running process: the processor time of all its
// threads, the context switches of its threads and its resident set; and the
// system calls it makes, as strace counts them.
#pragma once

#include <chrono>
#include <sys/types.h>

namespace zentrik::bench
{

// Seconds on a processor, summed over the process's live threads (nanosecond
// accounting from schedstat, not clock ticks); negative when the process is gone.
double ProcessCpuSeconds(pid_t pid);

// Context switches so far: voluntary ones (the thread waited, and was woken:
// its wake-ups) and involuntary ones (it was preempted). Negative when gone.
struct Switches {
    double voluntary = -1;
    double involuntary = -1;
};
// Of one thread.
Switches ThreadSwitches(pid_t pid, pid_t tid);
// Summed over the process's live threads but its main one.
Switches OtherThreadsSwitches(pid_t pid);

// System calls of all the process's threads while strace is attached for span;
// negative where strace cannot attach (not installed, not permitted).
double SystemCalls(pid_t pid, std::chrono::milliseconds span);

struct ResidentSet {
    double now = 0;  // VmRSS, MB
    double peak = 0; // VmHWM, MB
};
ResidentSet ProcessResidentSet(pid_t pid);

} // namespace zentrik::bench
