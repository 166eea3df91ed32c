/*
 * Counts what the current process holds and has used, by whatever means the platform offers. On
 * Windows it uses the handle count, a toolhelp thread snapshot and GetProcessTimes; elsewhere it
 * counts entries under /proc/self and reads the process CPU clock. Each call reads afresh and
 * keeps no state.
 */
#include "ProcessCounters.h"

#if defined(_WIN32)
#include <windows.h>

#include <tlhelp32.h>
#else
#include <ctime>
#include <filesystem>
#endif

namespace zentrik::test
{

#if defined(_WIN32)
bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version and the Windows one does not, so finding that symbol
    // tells the two apart.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Handles stand for descriptors.
int OpenDescriptors()
{
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return static_cast<int>(count);
}

int Threads()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    // The snapshot lists the threads of every process, so only those owned by this one are
    // counted.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return n;
}

std::chrono::duration<double> ProcessCpuTime()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // Kernel and user times are counts of 100 ns ticks, so 15,000,000 ticks in all give 1.5 s.
    return std::chrono::duration<double>(static_cast<double>(ticks(kernel) + ticks(user)) * 100e-9);
}
#else
bool UnderWine()
{
    return false;
}

namespace
{

int CountEntries(const char* dir)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

} // namespace

int OpenDescriptors()
{
    // The directory's own open handle, held while it is listed, is among the entries counted.
    return CountEntries("/proc/self/fd");
}

int Threads()
{
    return CountEntries("/proc/self/task");
}

std::chrono::duration<double> ProcessCpuTime()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

#endif

} // namespace zentrik::test
