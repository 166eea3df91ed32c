// Helpers for the serial-link tests: a pseudo-terminal (POSIX), a stand-in for the
// user-interface thread, and process counters.
#pragma once

#include "ComPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>

#include <tlhelp32.h>
#else
#include <cerrno>

#include <poll.h>
#include <pty.h>
#include <unistd.h>
#endif

namespace zentrik::test
{

using namespace std::chrono_literals;

#if defined(_WIN32)
// The code of a line whose device went away: what Wine gives for a pseudo-terminal
// whose far end has closed (ERROR_NOT_READY).
inline constexpr int LineGoneCode = 21;
#else
inline constexpr int LineGoneCode = EIO;

// A bare pseudo-terminal; the test holds the master and nothing reads it.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;

    Pty()
    {
        char name[128];
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0)
            throw std::runtime_error("openpty failed");
        path = name;
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    Pty(const Pty&) = delete;

    // Reads count bytes from the master, or what came before the timeout.
    ByteString ReadMaster(std::size_t count, std::chrono::milliseconds timeout)
    {
        ByteString bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (bytes.size() < count) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{master, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            std::uint8_t buffer[256];
            const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }
    Pty& operator=(const Pty&) = delete;
};
#endif

// The test thread plays the user-interface thread: OnWake only counts, and the
// test calls ProcessHandOvers when woken.
class UiThread
{
public:
    explicit UiThread(TComPort& port) : port_(port)
    {
        port.OnWake = [this] {
            {
                std::lock_guard lock(m_);
                ++wakes_;
            }
            cv_.notify_all();
        };
    }

    // True when the watcher asked for a hand-over since the last call.
    bool WaitForWake(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_);
        const bool woken = cv_.wait_for(lock, timeout, [&] { return wakes_ > taken_; });
        taken_ = wakes_;
        return woken;
    }

    // Takes hand-overs as they are asked for until done() or the timeout.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, 50ms);
            if (WaitForWake(std::chrono::ceil<std::chrono::milliseconds>(slice)))
                port_.ProcessHandOvers();
        }
        return true;
    }

private:
    TComPort& port_;
    std::mutex m_;
    std::condition_variable cv_;
    long wakes_ = 0;
    long taken_ = 0;
};

// A link on the given device with its user-interface stand-in; closed before the
// stand-in goes, since the watcher calls into it.
struct Link {
    TComPort port;
    UiThread ui{port};

    explicit Link(const std::string& path) { port.Port = path; }
    ~Link() { port.Close(); }
};

// Turns a hang into a failure: aborts the process if the scope lasts too long.
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : thread_([this, limit, what] {
              std::unique_lock lock(m_);
              if (!cv_.wait_for(lock, limit, [&] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s did not finish\n", what);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

template <class Predicate> bool WaitUntil(Predicate done, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

#if defined(_WIN32)
// Handles stand for descriptors.
inline int OpenDescriptors()
{
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return static_cast<int>(count);
}

inline int Threads()
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == ::GetCurrentProcessId();
    ::CloseHandle(snapshot);
    return n;
}

inline std::chrono::duration<double> ProcessCpuTime()
{
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return std::chrono::duration<double>(static_cast<double>(ticks(kernel) + ticks(user)) * 100e-9);
}
#else
inline int CountEntries(const char* dir)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

inline int OpenDescriptors()
{
    return CountEntries("/proc/self/fd");
}

inline int Threads()
{
    return CountEntries("/proc/self/task");
}

inline std::chrono::duration<double> ProcessCpuTime()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
#endif

// Calls f, which must throw EComPort with the given message number; returns the error.
template <class F> EComPort ExpectComError(F f, TComErrorMessage message)
{
    try {
        f();
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), message) << e.what();
        return e;
    }
    ADD_FAILURE() << "no EComPort raised, expected message " << message;
    return EComPort(message, 0);
}

} // namespace zentrik::test
