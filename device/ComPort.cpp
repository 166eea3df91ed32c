// TComPort: settings, the watching thread and the hand-over to the user-interface
// thread. System calls live in the operating-system layer (Serial.h).
//
// Hand-over: the watcher waits for line events. When input arrives it hands a
// received-data event over and waits: it marks the hand-over pending, calls
// OnWake and waits until the user-interface thread has handled it or the link is
// stopping. ProcessHandOvers (user-interface thread) delivers the received-data
// events (OnRxChar while bytes remain and the handler keeps taking them),
// releases the watcher, and then reports what was raised to the error path
// (OnError). A hand-over whose handler took nothing puts the watcher into a slow
// check of the queue length, so untaken bytes do not spin the processor and a
// later arrival still raises the event. A hang-up is handed over once as a
// failure; the watcher then waits only to stop, or (Reconnect) the
// user-interface thread gives the port back in that hand-over and the watcher
// tries to open it again. A call on the user-interface thread that finds the
// port gone asks the watcher, through the waker, to hand over the giving back.
// A port opened again is handed over to the user-interface thread, which takes
// it and raises OnReconnect. A wait that fails by itself is handed over as a
// failure too; after it, and after a delivery that raised, the watcher looks
// again only after a pause.
#include "ComPort.h"

#include "Serial.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace zentrik
{

namespace
{

// Failure: a wait that failed by itself. HangUp: the line hung up. Down: the
// user-interface thread found the port gone. Return: the port is open again.
enum class HandOver { None, RxData, Failure, HangUp, Down, Return };

// What the watcher does next: wait for input, check the length of a queue whose
// bytes the handler left alone, (after a hang-up) wait only to stop, or
// (Reconnect) try to open the port again.
enum class WatchMode { Watching, CheckingSlowly, HungUp, Reopening };

// Most received-data events raised by one hand-over before the watcher is
// released: other user-interface events get their turn.
constexpr int MaxEventsPerHandOver = 64;
// How often the watcher looks at a queue whose bytes the handler left alone.
constexpr int StalledCheckMs = 20;
// A failed try to reopen is traced when it fails differently from the last one
// traced, or this long after it.
constexpr auto AttemptTracePeriod = std::chrono::seconds(5);
// How soon a device just announced that did not take the open is tried again.
constexpr auto SettleRetry = std::chrono::milliseconds(20);

// Every link error carrying a system error code is made here.
EComPort LinkError(TComErrorMessage message, serial::Error error, const char* call = "")
{
    return EComPort(message, error, call);
}

// Maps the component's settings onto the line; every value the line does not
// carry out as the setting says is refused.
serial::Error LineSettingsOf(const TComPort& port, serial::LineSettings& line)
{
    const TComParity& p = port.Parity;
    const TComFlowControl& f = port.FlowControl;
    const bool fiveDataBits = port.DataBits == dbFive;
    const bool refused = (p.Check && p.Bits != prNone) || p.Replace ||
                         (port.StopBits == sbOne5StopBits && !fiveDataBits) ||
                         (port.StopBits == sbTwoStopBits && fiveDataBits) || f.OutDSRFlow ||
                         f.DSRSensitivity || f.ControlDTR == dtrHandshake || f.ControlRTS == rtsToggle ||
                         (f.XonXoffIn && !f.TxContinueOnXoff) || port.DiscardNull || port.EventChar != 0;
    if (refused)
        return serial::InvalidSetting;
    line.baud = port.BaudRate;
    line.dataBits = port.DataBits;
    line.parity = p.Bits;
    line.stopBits = port.StopBits;
    line.rtsCtsFlow = f.OutCTSFlow || f.ControlRTS == rtsHandshake;
    line.xonXoffOut = f.XonXoffOut;
    line.xonXoffIn = f.XonXoffIn;
    return 0;
}

// Reads return at once with what has arrived; that is the only read mode.
serial::Error CheckTimeouts(const TComTimeouts& t)
{
    const bool readAtOnce = t.ReadInterval == -1 && t.ReadTotalMultiplier == 0 && t.ReadTotalConstant == 0;
    return readAtOnce && t.WriteTotalMultiplier >= 0 && t.WriteTotalConstant >= 0 ? 0
                                                                                  : serial::InvalidSetting;
}

// What a try to take the port needs, fixed at Open.
struct OpenPlan {
    std::string port;
    serial::LineSettings settings;
    TComBuffer buffer;
    serial::Error timeoutsRefused = 0;
    serial::WriteTimeouts timeouts;
    bool dtr = false;
    bool rts = false;
    TComEvents events = 0;
    int reopenIntervalMs = 250;
};

// The step of the open sequence that failed.
struct OpenStep {
    TComErrorMessage message = CError_OpenFailed;
    serial::Error error = 0;
    const char* call = "";
    bool retry = true; // false for a setting that no device would take
};

// The whole open sequence: another holder looked for, the port taken for this
// process alone with DTR and RTS lowered, queue sizes, line settings, modem
// lines, time-outs, events and empty queues; nothing is sent. On failure the
// port is left closed and failed says which step failed.
bool TakePort(const OpenPlan& plan, const std::string& path, serial::PortHandle& port, OpenStep& failed)
{
    const auto fail = [&](TComErrorMessage message, serial::Error error, bool retry = true) {
        failed = {message, error, serial::FailedCall(), retry};
        port = serial::PortHandle();
        return false;
    };
    if (serial::Error e = serial::OpenExclusive(path, port))
        return fail(CError_OpenFailed, e);
    if (serial::Error e = serial::SetQueueSizes(port, plan.buffer.InputSize, plan.buffer.OutputSize))
        return fail(CError_SetupComFailed, e);
    if (serial::Error e = serial::ApplyLineSettings(port, plan.settings))
        return fail(CError_SetStateFailed, e);
    if (serial::Error e = serial::SetModemLines(port, plan.dtr, plan.rts))
        return fail(CError_SetStateFailed, e);
    if (plan.timeoutsRefused != 0)
        return fail(CError_TimeoutsFailed, plan.timeoutsRefused, false);
    if (serial::Error e = serial::ApplyTimeouts(port, plan.timeouts))
        return fail(CError_TimeoutsFailed, e);
    // The mask is part of taking the port: a failure here is a failed open.
    if (serial::Error e = serial::WatchEvents(port, plan.events))
        return fail(CError_OpenFailed, e);
    // A fresh port starts with empty queues, as it would after a real first open.
    if (serial::Error e = serial::Purge(port))
        return fail(CError_PurgeFailed, e);
    return true;
}

// What an open link holds. Each member gives itself back when destroyed, so a
// failed Open cleans up by dropping it. The port and path change only in a
// hand-over, while the watcher waits.
struct Connection {
    serial::PortHandle port;
    serial::Waker waker;
    std::thread watcher;
    OpenPlan plan;
    std::string path; // the device now open, or last tried
    bool reconnect = false;
    TComPort::TTraceEvent trace;

    void Trace(TLinkTrace::Kind kind, serial::Error error, const char* call, int attempts = 0,
               long long elapsedMs = 0) const
    {
        if (!trace)
            return;
        TLinkTrace t;
        t.kind = kind;
        t.call = call ? call : "";
        t.systemError = error;
        t.errorName = error != 0 ? serial::ErrorName(error) : std::string();
        t.path = path;
        t.attempts = attempts;
        t.elapsedMs = elapsedMs;
        try {
            trace(t);
        } catch (...) {
            // Diagnostics never stop the link.
        }
    }
};

// What one delivery of received-data events leaves.
struct Delivery {
    std::exception_ptr raised; // for the error path
    bool stalled = false;      // the handler took nothing
    int left = 0;              // bytes waiting when it ended
};

} // namespace

struct TComPort::Impl {
    // User-interface thread only.
    std::unique_ptr<Connection> line; // null while closed
    bool closing = false;
    bool inHandOver = false;
    unsigned generation = 0; // counts opens, so a hand-over sees a Close and Open under it
    std::uint64_t bytesRead = 0;
    // Reconnect: the port is gone and calls fail with downError without
    // touching it, until it is handed back.
    bool down = false;
    serial::Error downError = 0;
    const char* downCall = "";

    // Shared with the watcher.
    std::mutex m;
    std::condition_variable cv;
    HandOver pending = HandOver::None;
    serial::Error failure = 0; // system error of a failure hand-over
    const char* failureCall = "";
    bool stopping = false;
    bool hungUp = false;
    bool stalled = false;        // the last hand-over's handler took nothing
    int leftCount = 0;           // bytes waiting when the last hand-over ended
    bool downAsked = false;      // the user-interface thread found the port gone
    serial::PortHandle returned; // a port opened again, until taken over
    std::string returnedPath;
    int returnAttempts = 0;
    long long returnElapsedMs = 0;

    // Watching thread.
    void Watch(const Connection& connection, bool watchInput, const TWakeEvent& wake, bool startDown);
    bool Reopen(const Connection& connection, const TWakeEvent& wake, bool wasOpen);
    bool HandOverAndWait(HandOver kind, serial::Error error, const TWakeEvent& wake);
    bool StopAsked();

    // User-interface thread.
    void HandleHandOver(TComPort& port, HandOver kind, serial::Error error);
    Delivery DeliverReceivedData(TComPort& port);
    Delivery TakeReturnedPort(TComPort& port);
    // A call failed with error: with Reconnect, an outage takes the port down.
    void Failed(serial::Error error, const char* call);
    // Throws the error of a call on a port that is gone, if it is.
    void ThrowIfDown(TComErrorMessage message) const;
    void ReleaseWatcher(const Delivery& delivery);
    static void ReportToErrorPath(TComPort& port, const std::exception_ptr& raised);
    // Writes until done or the deadline; returns the count written.
    int Send(const ByteString& bytes, std::chrono::steady_clock::time_point deadline);
};

// Hands one event to the user-interface thread and waits until it has been handled
// or the link is stopping. False when stopping.
bool TComPort::Impl::HandOverAndWait(HandOver kind, serial::Error error, const TWakeEvent& wake)
{
    {
        std::lock_guard lock(m);
        if (stopping)
            return false;
        pending = kind;
        failure = error;
        failureCall = error != 0 ? serial::FailedCall() : "";
    }
    if (wake)
        wake();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return pending == HandOver::None || stopping; });
    return !stopping;
}

void TComPort::Impl::ReleaseWatcher(const Delivery& delivery)
{
    {
        std::lock_guard lock(m);
        if (pending == HandOver::None)
            return;
        pending = HandOver::None;
        stalled = delivery.stalled;
        leftCount = delivery.left;
    }
    cv.notify_all();
}

bool TComPort::Impl::StopAsked()
{
    std::lock_guard lock(m);
    return stopping;
}

void TComPort::Impl::Watch(const Connection& connection, bool watchInput, const TWakeEvent& wake,
                           bool startDown)
{
    WatchMode mode = startDown ? WatchMode::Reopening : WatchMode::Watching;
    bool wasOpen = !startDown;
    int leftAtCheck = 0; // queue length the slow check compares with
    for (;;) {
        serial::Error error = 0;
        serial::LineEvent event = serial::LineEvent::Timeout;
        switch (mode) {
        case WatchMode::Reopening:
            if (!Reopen(connection, wake, wasOpen))
                return;
            wasOpen = true;
            mode = WatchMode::Watching;
            continue;
        case WatchMode::Watching:
            event = serial::WaitForLine(connection.port, watchInput, connection.waker, -1, error);
            break;
        case WatchMode::CheckingSlowly:
            event = serial::WaitForLine(connection.port, false, connection.waker, StalledCheckMs, error);
            break;
        case WatchMode::HungUp:
            connection.waker.Wait();
            return;
        }
        if (event == serial::LineEvent::Stop) {
            // Stopping, or the user-interface thread found the port gone: it gives
            // the port back in a hand-over, and the watcher opens it again.
            bool gone;
            {
                std::lock_guard lock(m);
                if (stopping)
                    return;
                gone = std::exchange(downAsked, false);
            }
            connection.waker.Clear();
            if (gone) {
                if (!HandOverAndWait(HandOver::Down, 0, wake))
                    return;
                mode = WatchMode::Reopening;
            }
            continue;
        }
        if (event == serial::LineEvent::Failed) {
            // The wait itself failed (out of memory, say): report it and wait again
            // after a pause, so a failure that lasts does not spin the processor.
            if (!HandOverAndWait(HandOver::Failure, error, wake) ||
                (connection.waker.Wait(StalledCheckMs) && StopAsked()))
                return;
            continue;
        }
        if (event == serial::LineEvent::HangUp) {
            {
                std::lock_guard lock(m);
                hungUp = true;
            }
            // After a hang-up the line reports itself for ever: stop watching it.
            // With Reconnect the hand-over gives the port back.
            mode = connection.reconnect ? WatchMode::Reopening : WatchMode::HungUp;
            if (!HandOverAndWait(HandOver::HangUp, error, wake))
                return;
            continue;
        }
        if (event == serial::LineEvent::Timeout) {
            int count = 0;
            if (serial::InputQueued(connection.port, count) == 0 && count == leftAtCheck)
                continue;
            // The queue changed: new bytes, or some were read. Hand over again.
        }
        if (!HandOverAndWait(HandOver::RxData, 0, wake))
            return;
        std::lock_guard lock(m);
        mode = stalled ? WatchMode::CheckingSlowly : WatchMode::Watching;
        leftAtCheck = leftCount;
    }
}

// Tries to open the port again: every ReopenIntervalMs, and at once when the
// system announces a device; after an announcement, every SettleRetry for one
// interval, since a node may come before its device takes an open (a USB
// adapter's tty answers ENXIO for a moment). True once the user-interface thread has taken the
// port; false when the link is stopping (a port just opened is given back).
// A port that was open is looked for under the device it was open on: "COM1"
// that was /dev/com1 must not become /dev/ttyS0 while the adapter's link is
// gone. One that never opened is looked for as Open did.
bool TComPort::Impl::Reopen(const Connection& connection, const TWakeEvent& wake, bool wasOpen)
{
    using namespace std::chrono;
    const auto began = steady_clock::now();
    const auto interval = milliseconds(std::max(1, connection.plan.reopenIntervalMs));
    serial::DeviceArrivals arrivals;
    bool announced = false; // announcements are set up
    auto nextTry = began + interval;
    auto settleUntil = began; // tries come quicker until then: a device was announced
    int attempts = 0;
    OpenStep traced; // the last failure traced
    auto tracedAt = began - AttemptTracePeriod;
    for (;;) {
        const std::string path = wasOpen ? connection.path : serial::DevicePath(connection.plan.port);
        if (!announced)
            announced = arrivals.Watch(path) == 0;
        const auto left = ceil<milliseconds>(nextTry - steady_clock::now()).count();
        const serial::ArrivalEvent event = serial::WaitForArrival(
            arrivals, connection.waker, static_cast<int>(std::max<long long>(0, left)));
        if (event == serial::ArrivalEvent::Stop) {
            {
                std::lock_guard lock(m);
                if (stopping)
                    return false;
                downAsked = false; // the port is down already
            }
            connection.waker.Clear();
            continue;
        }
        if (event == serial::ArrivalEvent::Timeout && steady_clock::now() < nextTry)
            continue;
        if (event == serial::ArrivalEvent::Arrival)
            settleUntil = steady_clock::now() + interval;
        ++attempts;
        serial::PortHandle fresh;
        OpenStep failed;
        const bool opened = TakePort(connection.plan, path, fresh, failed);
        const auto now = steady_clock::now();
        nextTry = now + (now < settleUntil ? std::min<milliseconds>(interval, SettleRetry) : interval);
        const long long elapsedMs = duration_cast<milliseconds>(now - began).count();
        if (!opened) {
            const bool differs = failed.error != traced.error ||
                                 std::string_view(failed.call) != traced.call ||
                                 failed.message != traced.message;
            if (differs || now - tracedAt >= AttemptTracePeriod) {
                connection.Trace(TLinkTrace::Attempt, failed.error, failed.call, attempts, elapsedMs);
                traced = failed;
                tracedAt = now;
            }
            continue;
        }
        arrivals = serial::DeviceArrivals(); // given back before the port is handed over
        {
            std::lock_guard lock(m);
            returned = std::move(fresh);
            returnedPath = path;
            returnAttempts = attempts;
            returnElapsedMs = elapsedMs;
        }
        if (HandOverAndWait(HandOver::Return, 0, wake))
            return true;
        // Stopping: the port goes back as it came, untouched.
        serial::PortHandle back;
        {
            std::lock_guard lock(m);
            back = std::move(returned);
        }
        return false;
    }
}

std::string TLinkTrace::Text() const
{
    const std::string reason = (call.empty() ? std::string("failed: ") : call + " failed: ") + errorName +
                               " (" + std::to_string(systemError) + ")";
    switch (kind) {
    case Outage:
        return "outage: " + reason + ", " + path;
    case Return:
        return "return: " + path + " open again after " + std::to_string(attempts) +
               (attempts == 1 ? " attempt, " : " attempts, ") + std::to_string(elapsedMs) + " ms";
    case Attempt:
        return "attempt " + std::to_string(attempts) + ": " + reason + ", " + path;
    }
    return reason;
}

TComPort::TComPort() : impl_(std::make_unique<Impl>()) {}

TComPort::~TComPort()
{
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; the port has been given back regardless.
    }
}

bool TComPort::Connected() const
{
    return impl_->line != nullptr && !impl_->down;
}

void TComPort::Open()
{
    Impl& d = *impl_;
    if (d.line)
        return;
    auto line = std::make_unique<Connection>();
    OpenPlan& plan = line->plan;
    if (serial::Error e = LineSettingsOf(*this, plan.settings))
        throw LinkError(CError_SetStateFailed, e);
    plan.port = Port;
    plan.buffer = Buffer;
    plan.dtr = FlowControl.ControlDTR == dtrEnable;
    plan.rts = FlowControl.ControlRTS == rtsEnable;
    plan.timeoutsRefused = CheckTimeouts(Timeouts);
    plan.timeouts = {Timeouts.WriteTotalMultiplier, Timeouts.WriteTotalConstant};
    plan.events = Events;
    plan.reopenIntervalMs = ReopenIntervalMs;
    line->trace = OnTrace;
    line->path = serial::DevicePath(Port);
    line->reconnect = Reconnect && serial::CanComeBack(line->path);

    OpenStep failed;
    const bool opened = TakePort(plan, line->path, line->port, failed);
    if (!opened && !(line->reconnect && failed.retry))
        throw LinkError(failed.message, failed.error, failed.call);
    if (serial::Error e = line->waker.Create())
        throw LinkError(CError_OpenFailed, e, serial::FailedCall());

    {
        std::lock_guard lock(d.m);
        d.pending = HandOver::None;
        d.stopping = false;
        d.hungUp = false;
        d.stalled = false;
        d.leftCount = 0;
        d.downAsked = false;
    }
    try {
        // The watcher keeps its own copy of OnWake: it is called from that thread.
        // After a failed open it starts by trying again.
        line->watcher =
            std::thread(&Impl::Watch, &d, std::cref(*line), (Events & evRxChar) != 0, OnWake, !opened);
    } catch (const std::system_error& e) {
        throw LinkError(opened ? CError_OpenFailed : failed.message,
                        opened ? e.code().value() : failed.error);
    }
    d.line = std::move(line);
    ++d.generation;
    d.down = !opened;
    if (!opened) {
        // Nothing was ever open: calls fail as on a port that is not open.
        d.downError = serial::NotOpen;
        d.downCall = "";
        d.line->Trace(TLinkTrace::Outage, failed.error, failed.call);
        throw LinkError(failed.message, failed.error, failed.call);
    }

    int lines = 0;
    if (serial::Error e = serial::ModemStatus(d.line->port, lines))
        throw LinkError(CError_ModemStatFailed, e, serial::FailedCall()); // the port stays open and working
}

void TComPort::Close()
{
    Impl& d = *impl_;
    if (!d.line || d.closing)
        return;
    d.closing = true;
    {
        std::lock_guard lock(d.m);
        d.stopping = true;
    }
    d.cv.notify_all();
    d.line->waker.Signal();
    d.line->watcher.join();

    HandOver left;
    serial::Error failure;
    {
        std::lock_guard lock(d.m);
        left = d.pending;
        failure = d.failure;
    }
    // A hand-over the watcher was still waiting on is handled before the port goes;
    // not when Close runs inside it, where it is the one being handled.
    // A port opened again is not taken: the watcher gave it back when it stopped.
    if (left != HandOver::None && left != HandOver::Return && left != HandOver::Down && !d.inHandOver)
        d.HandleHandOver(*this, left, failure);

    bool hungUp;
    {
        std::lock_guard lock(d.m);
        d.pending = HandOver::None;
        hungUp = d.hungUp;
    }
    serial::Error purge = 0;
    if (d.line->port.IsOpen()) {
        hungUp = hungUp || serial::LineHungUp(d.line->port); // gone before the watcher could tell
        // A hung-up line refuses every call, and has nothing left to purge.
        purge = hungUp ? 0 : serial::Purge(d.line->port);
        d.line->port.Release(hungUp);
    }
    d.line.reset();
    d.down = false;
    d.closing = false;
    ++d.generation;
    if (purge != 0)
        throw LinkError(CError_PurgeFailed, purge, serial::FailedCall());
}

EComPort TComPort::ShortWriteError()
{
    return LinkError(CError_WriteFailed, serial::TimedOut);
}

int TComPort::SendBytes(const ByteString& bytes)
{
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(Timeouts.WriteTotalMultiplier) *
                                                       static_cast<long long>(bytes.size()) +
                                                   Timeouts.WriteTotalConstant);
    return impl_->Send(bytes, std::chrono::steady_clock::now() + timeout);
}

int TComPort::TrySendBytes(const ByteString& bytes)
{
    return impl_->Send(bytes, std::chrono::steady_clock::now());
}

int TComPort::Impl::Send(const ByteString& bytes, std::chrono::steady_clock::time_point deadline)
{
    if (!line)
        throw LinkError(CError_WriteFailed, serial::NotOpen);
    if (bytes.empty())
        return 0;
    ThrowIfDown(CError_WriteFailed);
    std::size_t written = 0;
    if (serial::Error e = serial::Write(line->port, bytes.data(), bytes.size(), deadline, written)) {
        const char* call = serial::FailedCall();
        Failed(e, call);
        throw LinkError(CError_WriteFailed, e, call);
    }
    return static_cast<int>(written);
}

void TComPort::Impl::ThrowIfDown(TComErrorMessage message) const
{
    if (down)
        throw LinkError(message, downError, downCall);
}

void TComPort::Impl::Failed(serial::Error error, const char* call)
{
    if (!line->reconnect || down || !serial::IsOutage(error))
        return;
    down = true;
    downError = error;
    downCall = call;
    line->Trace(TLinkTrace::Outage, error, call);
    {
        std::lock_guard lock(m);
        downAsked = true;
    }
    line->waker.Signal();
}

ByteString TComPort::ReadBytes(int max)
{
    Impl& d = *impl_;
    if (!d.line)
        throw LinkError(CError_ReadFailed, serial::NotOpen);
    if (max <= 0)
        return {};
    d.ThrowIfDown(CError_ReadFailed);
    ByteString bytes(static_cast<std::size_t>(max));
    std::size_t count = 0;
    if (serial::Error e = serial::Read(d.line->port, bytes.data(), bytes.size(), count)) {
        const char* call = serial::FailedCall();
        d.Failed(e, call);
        throw LinkError(CError_ReadFailed, e, call);
    }
    bytes.resize(count);
    d.bytesRead += count;
    return bytes;
}

int TComPort::InputCount()
{
    Impl& d = *impl_;
    if (!d.line)
        throw LinkError(CError_ClearComFailed, serial::NotOpen);
    d.ThrowIfDown(CError_ClearComFailed);
    int count = 0;
    if (serial::Error e = serial::InputQueued(d.line->port, count)) {
        const char* call = serial::FailedCall();
        d.Failed(e, call);
        throw LinkError(CError_ClearComFailed, e, call);
    }
    return count;
}

void TComPort::ProcessHandOvers()
{
    Impl& d = *impl_;
    // A handler that runs a nested event loop gets no nested hand-over: the
    // watcher is still waiting on the outer one and will look again after it.
    if (!d.line || d.closing || d.inHandOver)
        return;
    HandOver kind;
    serial::Error failure;
    {
        std::lock_guard lock(d.m);
        kind = d.pending;
        failure = d.failure;
    }
    if (kind != HandOver::None)
        d.HandleHandOver(*this, kind, failure);
}

void TComPort::Impl::HandleHandOver(TComPort& port, HandOver kind, serial::Error error)
{
    const unsigned session = generation;
    inHandOver = true;
    const char* call;
    {
        std::lock_guard lock(m);
        call = failureCall;
    }
    Delivery delivery;
    switch (kind) {
    case HandOver::HangUp:
        if (line->reconnect) {
            // Given back now: the watcher no longer looks at it.
            if (!down) {
                line->Trace(TLinkTrace::Outage, error, call);
                down = true;
                downError = error;
                downCall = call;
            }
            line->port.Release(true);
        }
        [[fallthrough]];
    case HandOver::Failure:
        delivery.raised = std::make_exception_ptr(LinkError(CError_ReadFailed, error, call));
        break;
    case HandOver::Down:
        line->port.Release(serial::LineHungUp(line->port));
        break;
    case HandOver::Return:
        delivery = TakeReturnedPort(port);
        break;
    case HandOver::RxData:
    case HandOver::None:
        delivery = DeliverReceivedData(port);
        break;
    }
    inHandOver = false;
    // Release before reporting: OnError may run a modal loop, and the watcher
    // should go on meanwhile. After a Close inside the handler there is nothing to release.
    if (generation == session)
        ReleaseWatcher(delivery);
    ReportToErrorPath(port, delivery.raised);
}

// Takes the port that the watcher opened again and raises OnReconnect.
Delivery TComPort::Impl::TakeReturnedPort(TComPort& port)
{
    {
        std::lock_guard lock(m);
        line->port = std::move(returned);
        line->path = returnedPath;
        hungUp = false;
    }
    down = false;
    line->Trace(TLinkTrace::Return, 0, "", returnAttempts, returnElapsedMs);
    Delivery delivery;
    try {
        if (port.OnReconnect)
            port.OnReconnect(port);
    } catch (const std::exception&) {
        delivery.raised = std::current_exception();
    } catch (...) {
        delivery.raised =
            std::make_exception_ptr(std::runtime_error("Unknown error in the reconnect handler"));
    }
    return delivery;
}

// Raises OnRxChar while bytes remain and the handler keeps taking them; Close
// runs the pending hand-over once.
Delivery TComPort::Impl::DeliverReceivedData(TComPort& port)
{
    const unsigned session = generation;
    const int rounds = closing ? 1 : MaxEventsPerHandOver;
    Delivery delivery;
    try {
        int count = port.InputCount();
        // Readable but empty: the bytes went another way. The watcher checks
        // the queue slowly rather than trusting readiness again.
        delivery.stalled = count == 0;
        for (int round = 0; count > 0; ++round) {
            const std::uint64_t readBefore = bytesRead;
            if (port.OnRxChar)
                port.OnRxChar(port, count);
            if (generation != session || closing)
                break; // closed from inside the handler, or closing
            const bool took = bytesRead != readBefore;
            count = port.InputCount();
            if (!took) {
                delivery.stalled = true;
                delivery.left = count;
                break;
            }
            if (round + 1 == rounds)
                break;
        }
    } catch (const std::exception&) {
        delivery.raised = std::current_exception();
    } catch (...) {
        delivery.raised =
            std::make_exception_ptr(std::runtime_error("Unknown error in the received-data handler"));
    }
    if (delivery.raised) {
        // A read or count that failed may fail again at once: the watcher looks
        // again after a pause instead of handing the same bytes over at full speed.
        delivery.stalled = true;
        delivery.left = -1;
    }
    return delivery;
}

void TComPort::Impl::ReportToErrorPath(TComPort& port, const std::exception_ptr& raised)
{
    if (!raised || !port.OnError)
        return;
    try {
        std::rethrow_exception(raised);
    } catch (const std::exception& e) {
        try {
            port.OnError(e);
        } catch (...) {
            // The error path has no further path; nothing may leave a hand-over.
        }
    }
}

} // namespace zentrik
