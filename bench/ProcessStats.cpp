#include "ProcessStats.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zentrik::bench
{

double ProcessCpuSeconds(pid_t pid)
{
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    double seconds = 0;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long nanoseconds = 0;
        if (schedstat >> nanoseconds) {
            seconds += static_cast<double>(nanoseconds) / 1e9;
            any = true;
        }
    }
    return any ? seconds : -1;
}

double ThreadContextSwitches(pid_t pid, pid_t tid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    std::string line;
    double switches = 0;
    int found = 0;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        double count = 0;
        fields >> key >> count;
        if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
            switches += count;
            ++found;
        }
    }
    return found == 2 ? switches : -1;
}

ResidentSet ProcessResidentSet(pid_t pid)
{
    ResidentSet set;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        double kilobytes = 0;
        fields >> key >> kilobytes;
        if (key == "VmRSS:")
            set.now = kilobytes / 1024.0;
        else if (key == "VmHWM:")
            set.peak = kilobytes / 1024.0;
    }
    return set;
}

} // namespace zentrik::bench
