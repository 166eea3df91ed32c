// What /proc tells of another running process: the processor time of all its
// threads, the context switches of its main thread and its resident set.
#pragma once

#include <sys/types.h>

namespace zentrik::bench
{

// Seconds on a processor, summed over the process's live threads (nanosecond
// accounting from schedstat, not clock ticks); negative when the process is gone.
double ProcessCpuSeconds(pid_t pid);

// Context switches of one thread (voluntary and not) so far; negative when it is gone.
double ThreadContextSwitches(pid_t pid, pid_t tid);

struct ResidentSet {
    double now = 0;  // VmRSS, MB
    double peak = 0; // VmHWM, MB
};
ResidentSet ProcessResidentSet(pid_t pid);

} // namespace zentrik::bench
