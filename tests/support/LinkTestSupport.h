// Helpers for the serial-link tests: what they expect that differs by system (one
// table), a line nobody reads, a stand-in for the user-interface thread, a link
// with it (and one that reconnects, recording what it reports), a silent
// simulated device, and checking the link's errors.
#pragma once

#include "ComPort.h"
#include "DeviceSim.h"
#include "ProcessCounters.h"
#if !defined(_WIN32)
#include "Pty.h"
#endif
#include "Serial.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zentrik::test
{

using namespace std::chrono_literals;

// What the link's tests expect that differs by system, in one table. The codes
// are Win32 codes on every system (the POSIX backend translates errno).
struct SystemExpectations {
    // A port name with no device behind it, and the code its open fails with
    // (ERROR_FILE_NOT_FOUND).
    const char* missingPort;
    int missingPortCode;
    // A transfer on a port that is not open (ERROR_INVALID_HANDLE).
    int notOpenCode;
    // A port that another user holds (ERROR_ACCESS_DENIED).
    int inUseCode;
    // A line whose device went away: ERROR_ACCESS_DENIED, which the error-code
    // table gives for EIO; under Wine, what it gives for a pseudo-terminal whose
    // far end has closed (ERROR_NOT_READY). A read from such a line: the same on
    // POSIX; under Wine ERROR_BROKEN_PIPE.
    int lineGoneCode;
    int lineGoneReadCode;
    // Why a port in use is not refused under Wine; nullptr where it is refused.
    const char* inUseUnderWine;
    // Whether a line nobody reads (DeafLine) stays full once a write has timed
    // out on it: on POSIX nothing drains the terminal; on Windows the far side
    // goes on taking bytes now and then (com-pair under Wine, the UART on a port).
    bool deafLineStaysFull;
};

#if defined(_WIN32)
inline constexpr SystemExpectations Expected{
    .missingPort = "COM9", // no such port in the tests' Wine prefix
    .missingPortCode = 2,
    .notOpenCode = 6,
    .inUseCode = 5,
    .lineGoneCode = 21,
    .lineGoneReadCode = 109,
    .inUseUnderWine = "Wine lets a second CreateFile of a COM port succeed, where Windows refuses it "
                      "with error 5",
    .deafLineStaysFull = false,
};
#else
inline constexpr SystemExpectations Expected{
    .missingPort = "/dev/zentrik-no-such-device",
    .missingPortCode = 2,
    .notOpenCode = 6,
    .inUseCode = 5,
    .lineGoneCode = 5,
    .lineGoneReadCode = 5,
    .inUseUnderWine = nullptr,
    .deafLineStaysFull = true,
};
#endif

// A line whose far end never reads: what the link writes piles up until the
// line is full. POSIX: a pseudo-terminal whose master nobody reads; Windows:
// COM1 while nobody opens COM2.
#if defined(_WIN32)
struct DeafLine {
    std::string Path() const { return DefaultPort; }
};
#else
using DeafLine = Pty;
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

// A link that takes its port back (Reconnect), recording what it reports: the
// errors, the traces, the returns and the bytes received.
struct ReconnectingLink : Link {
    std::vector<std::string> errors;
    std::mutex tracesLock;
    std::vector<TLinkTrace> traces;
    int returns = 0;
    ByteString got;

    explicit ReconnectingLink(const std::string& path) : Link(path)
    {
        port.Reconnect = true;
        port.OnError = [this](const std::exception& e) { errors.push_back(e.what()); };
        port.OnReconnect = [this](TComPort&) { ++returns; };
        port.OnRxChar = [this](TComPort& sender, int count) {
            const ByteString bytes = sender.ReadBytes(count);
            got.insert(got.end(), bytes.begin(), bytes.end());
        };
        port.OnTrace = [this](const TLinkTrace& t) {
            std::lock_guard lock(tracesLock);
            traces.push_back(t);
        };
    }
    // The kinds traced so far, the attempts left out.
    std::vector<TLinkTrace::Kind> TraceKinds()
    {
        std::lock_guard lock(tracesLock);
        std::vector<TLinkTrace::Kind> kinds;
        for (const TLinkTrace& t : traces)
            if (t.kind != TLinkTrace::Attempt)
                kinds.push_back(t.kind);
        return kinds;
    }
    int Count(TLinkTrace::Kind kind)
    {
        std::lock_guard lock(tracesLock);
        int n = 0;
        for (const TLinkTrace& t : traces)
            n += t.kind == kind;
        return n;
    }
    // The text of the last trace of the kind; "" when none.
    std::string Last(TLinkTrace::Kind kind)
    {
        std::lock_guard lock(tracesLock);
        for (auto t = traces.rbegin(); t != traces.rend(); ++t)
            if (t->kind == kind)
                return t->Text();
        return {};
    }
};

// Counts how the links' waits go (serial::WaitObserver) while it lives: made
// before the links it watches, so that it outlives their watchers.
class WaitCounts : public serial::WaitObserver
{
public:
    WaitCounts() { serial::ObserveWaits(this); }
    ~WaitCounts() override { serial::ObserveWaits(nullptr); }
    WaitCounts(const WaitCounts&) = delete;
    WaitCounts& operator=(const WaitCounts&) = delete;

    void Pended() noexcept override { pended.fetch_add(1); }
    void Input(serial::InputRoad road) noexcept override { inputs[Index(road)].fetch_add(1); }
    unsigned long Inputs(serial::InputRoad road) const { return inputs[Index(road)].load(); }

    // Returns once the watcher has a system wait pending that it issued after
    // the given count.
    bool PendsAfter(unsigned long count) const
    {
        return WaitUntil([&] { return pended.load() > count; }, 10s);
    }

    std::atomic<unsigned long> pended{0};

private:
    static std::size_t Index(serial::InputRoad road) { return static_cast<std::size_t>(road); }
    std::atomic<unsigned long> inputs[3]{};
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
