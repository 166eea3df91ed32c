// Helpers for the serial-link tests: a stand-in for the user-interface thread,
// a link with it, a silent simulated device, and checking the link's errors.
#pragma once

#include "ComPort.h"
#include "DeviceSim.h"
#include "ProcessCounters.h"
#if !defined(_WIN32)
#include "Pty.h"
#endif
#include "Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace zentrik::test
{

// The code of a line whose device went away: ERROR_ACCESS_DENIED, which the
// error-code table gives for EIO; under Wine, what it gives for a pseudo-terminal
// whose far end has closed (ERROR_NOT_READY).
// A read from such a line: the same on POSIX; under Wine ERROR_BROKEN_PIPE.
#if defined(_WIN32)
inline constexpr int LineGoneCode = 21;
inline constexpr int LineGoneReadCode = 109;
#else
inline constexpr int LineGoneCode = 5;
inline constexpr int LineGoneReadCode = 5;
#endif

using namespace std::chrono_literals;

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

// A simulated device that answers nothing unless told to.
inline sim::DeviceSimOptions Silent()
{
    sim::DeviceSimOptions options;
    options.silent = true;
    return options;
}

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
