/*
 * Measures a running Linux process from outside, by reading its /proc files and by running strace
 * on it. The results are CPU time summed over its threads, context switches per thread or for all
 * threads but the main one, a system-call count over a time span, and current and peak resident
 * memory. Each function stands alone and keeps no state between calls. A failed read shows up as
 * -1 or as a default-constructed Switches.
 */
#include "ProcessStats.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zentrik::bench
{

// The first field of each thread's schedstat is its time on CPU in nanoseconds; these are summed
// over all threads. If no thread could be read, for example because the process is gone, the
// result is -1.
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

Switches ThreadSwitches(pid_t pid, pid_t tid)
{
    // Reads one thread's status file and keeps the two context-switch lines.
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    std::string line;
    Switches switches;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        double count = 0;
        fields >> key >> count;
        if (key == "voluntary_ctxt_switches:")
            switches.voluntary = count;
        else if (key == "nonvoluntary_ctxt_switches:")
            switches.involuntary = count;
    }
    // If either count is negative, a default-constructed Switches is returned instead of a partial
    // result.
    return switches.voluntary < 0 || switches.involuntary < 0 ? Switches{} : switches;
}

Switches OtherThreadsSwitches(pid_t pid)
{
    std::error_code error;
    Switches sum{0, 0};
    bool any = false;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        // Each task folder is named by its thread id.
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        const Switches one = ThreadSwitches(pid, tid);
        // The main thread, whose id equals pid, is left out, and so is any thread whose voluntary
        // count is below zero, which marks a failed read.
        if (tid == pid || one.voluntary < 0)
            continue;
        sum.voluntary += one.voluntary;
        sum.involuntary += one.involuntary;
        any = true;
    }
    return any ? sum : Switches{};
}

// Attaches strace to every thread of the process for span, then reads the call total from its
// summary file. Returns -1 if the temporary file or the fork fails, or if the child exits with
// 127.
double SystemCalls(pid_t pid, std::chrono::milliseconds span)
{
    char path[] = "/tmp/zentrik-bench-strace.XXXXXX";
    const int file = mkstemp(path);
    if (file < 0)
        return -1;
    // Only the unique name is needed; strace writes the file itself.
    close(file);
    const pid_t strace = fork();
    if (strace == 0) {
        const std::string target = std::to_string(pid);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execlp("strace", "strace", "-f", "-c", "-q", "-o", path, "-p", target.c_str(),
               static_cast<char*>(nullptr));
        // Reached only if execlp fails; 127 is what the parent checks for.
        _exit(127);
    }
    if (strace < 0) {
        unlink(path);
        return -1;
    }
    std::this_thread::sleep_for(span);
    // SIGINT makes strace detach and write its summary before it exits.
    kill(strace, SIGINT);
    int status = 0;
    waitpid(strace, &status, 0);
    // The summary ends with "100.00 0.011649 6 1939 11 total" (the errors
    // column is empty when none failed): the calls are the fourth field.
    std::ifstream summary(path);
    std::string line;
    double calls = -1;
    while (std::getline(summary, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        // With an empty errors column the total line has 5 words, otherwise 6; either way the call
        // count is at index 3.
        if (words.size() >= 5 && words.back() == "total")
            calls = std::stod(words[3]);
    }
    unlink(path);
    return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? -1 : calls;
}

// Reads the current (VmRSS) and peak (VmHWM) resident sizes, which are given in kilobytes, and
// divides by 1024: 204800 kB becomes 200. A line that is missing leaves that field as ResidentSet
// sets it.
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
