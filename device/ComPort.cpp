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
// failure; the watcher then waits only to stop. A wait that fails by itself is
// handed over as a failure too; after it, and after a delivery that raised,
// the watcher looks again only after a pause.
#include "ComPort.h"

#include "Serial.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zentrik
{

namespace
{

enum class HandOver { None, RxData, Failure };

// What the watcher does next: wait for input, check the length of a queue whose
// bytes the handler left alone, or (after a hang-up) wait only to stop.
enum class WatchMode { Watching, CheckingSlowly, HungUp };

// Most received-data events raised by one hand-over before the watcher is
// released: other user-interface events get their turn.
constexpr int MaxEventsPerHandOver = 64;
// How often the watcher looks at a queue whose bytes the handler left alone.
constexpr int StalledCheckMs = 20;

// Every link error carrying a system error code is made here.
EComPort LinkError(TComErrorMessage message, serial::Error error)
{
    return EComPort(message, error);
}

int Baud(TBaudRate rate)
{
    static constexpr int table[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                    14400, 19200, 38400, 56000, 57600, 115200};
    return table[rate];
}

// Maps the component's settings onto the line; every value the line does not
// carry out as the setting says is refused.
serial::Error LineSettingsOf(const TComPort& port, serial::LineSettings& line)
{
    static constexpr serial::Parity parities[] = {serial::Parity::None, serial::Parity::Odd,
                                                  serial::Parity::Even, serial::Parity::Mark,
                                                  serial::Parity::Space};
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
    line.baud = Baud(port.BaudRate);
    line.dataBits = 5 + static_cast<int>(port.DataBits);
    line.parity = parities[port.Parity.Bits];
    // After five data bits the line's longer stop is 1.5 bits.
    line.twoStopBits = port.StopBits != sbOneStopBit;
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

// The line events to watch, in the system layer's bits.
serial::EventMask EventMaskOf(TComEvents events)
{
    static constexpr struct {
        TComEvent event;
        serial::EventMask bit;
    } table[] = {
        {evRxChar, serial::EventInput},    {evTxEmpty, serial::EventOutputEmpty},
        {evRxFlag, serial::EventFlagChar}, {evRing, serial::EventRing},
        {evBreak, serial::EventBreak},     {evCTS, serial::EventCts},
        {evDSR, serial::EventDsr},         {evError, serial::EventLineError},
        {evRLSD, serial::EventCarrier},    {evRx80Full, serial::EventInput80Full},
    };
    serial::EventMask mask = 0;
    for (const auto& entry : table)
        if (events & entry.event)
            mask |= entry.bit;
    return mask;
}

// What an open link holds. Each member gives itself back when destroyed, so a
// failed Open cleans up by dropping it.
struct Connection {
    serial::PortHandle port;
    serial::Waker waker;
    std::thread watcher;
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

    // Shared with the watcher.
    std::mutex m;
    std::condition_variable cv;
    HandOver pending = HandOver::None;
    serial::Error failure = 0; // system error of a failure hand-over
    bool stopping = false;
    bool hungUp = false;
    bool stalled = false; // the last hand-over's handler took nothing
    int leftCount = 0;    // bytes waiting when the last hand-over ended

    // Watching thread.
    void Watch(const Connection& connection, bool watchInput, const TWakeEvent& wake);
    bool HandOverAndWait(HandOver kind, serial::Error error, const TWakeEvent& wake);

    // User-interface thread.
    void HandleHandOver(TComPort& port, HandOver kind, serial::Error error);
    Delivery DeliverReceivedData(TComPort& port);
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

void TComPort::Impl::Watch(const Connection& connection, bool watchInput, const TWakeEvent& wake)
{
    WatchMode mode = WatchMode::Watching;
    int leftAtCheck = 0; // queue length the slow check compares with
    for (;;) {
        serial::Error error = 0;
        serial::LineEvent event;
        switch (mode) {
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
        if (event == serial::LineEvent::Stop)
            return;
        if (event == serial::LineEvent::Failed) {
            // The wait itself failed (out of memory, say): report it and wait again
            // after a pause, so a failure that lasts does not spin the processor.
            if (!HandOverAndWait(HandOver::Failure, error, wake) || connection.waker.Wait(StalledCheckMs))
                return;
            continue;
        }
        if (event == serial::LineEvent::HangUp) {
            {
                std::lock_guard lock(m);
                hungUp = true;
            }
            // After a hang-up the line reports itself for ever: stop watching it.
            mode = WatchMode::HungUp;
            if (!HandOverAndWait(HandOver::Failure, error, wake))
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
    return impl_->line != nullptr;
}

void TComPort::Open()
{
    Impl& d = *impl_;
    if (d.line)
        return;
    serial::LineSettings settings;
    if (serial::Error e = LineSettingsOf(*this, settings))
        throw LinkError(CError_SetStateFailed, e);

    auto line = std::make_unique<Connection>();
    if (serial::Error e = serial::OpenExclusive(serial::DevicePath(Port), line->port))
        throw LinkError(CError_OpenFailed, e);
    if (serial::Error e = serial::SetQueueSizes(line->port, Buffer.InputSize, Buffer.OutputSize))
        throw LinkError(CError_SetupComFailed, e);
    if (serial::Error e = serial::ApplyLineSettings(line->port, settings))
        throw LinkError(CError_SetStateFailed, e);
    if (serial::Error e = serial::SetModemLines(line->port, FlowControl.ControlDTR == dtrEnable,
                                                FlowControl.ControlRTS == rtsEnable))
        throw LinkError(CError_SetStateFailed, e);
    if (serial::Error e = CheckTimeouts(Timeouts))
        throw LinkError(CError_TimeoutsFailed, e);
    if (serial::Error e =
            serial::ApplyTimeouts(line->port, {Timeouts.WriteTotalMultiplier, Timeouts.WriteTotalConstant}))
        throw LinkError(CError_TimeoutsFailed, e);
    // The mask is part of taking the port: a failure here is a failed open.
    if (serial::Error e = serial::WatchEvents(line->port, EventMaskOf(Events)))
        throw LinkError(CError_OpenFailed, e);
    // A fresh port starts with empty queues, as it would after a real first open.
    if (serial::Error e = serial::Purge(line->port))
        throw LinkError(CError_PurgeFailed, e);
    if (serial::Error e = line->waker.Create())
        throw LinkError(CError_OpenFailed, e);

    {
        std::lock_guard lock(d.m);
        d.pending = HandOver::None;
        d.stopping = false;
        d.hungUp = false;
        d.stalled = false;
        d.leftCount = 0;
    }
    try {
        // The watcher keeps its own copy of OnWake: it is called from that thread.
        line->watcher = std::thread(&Impl::Watch, &d, std::cref(*line), (Events & evRxChar) != 0, OnWake);
    } catch (const std::system_error& e) {
        throw LinkError(CError_OpenFailed, e.code().value());
    }
    d.line = std::move(line);
    ++d.generation;

    int lines = 0;
    if (serial::Error e = serial::ModemStatus(d.line->port, lines))
        throw LinkError(CError_ModemStatFailed, e); // the port stays open and working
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
    if (left != HandOver::None && !d.inHandOver)
        d.HandleHandOver(*this, left, failure);

    bool hungUp;
    {
        std::lock_guard lock(d.m);
        d.pending = HandOver::None;
        hungUp = d.hungUp;
    }
    hungUp = hungUp || serial::LineHungUp(d.line->port); // gone before the watcher could tell
    // A hung-up line refuses every call, and has nothing left to purge.
    const serial::Error purge = hungUp ? 0 : serial::Purge(d.line->port);
    d.line->port.Release(hungUp);
    d.line.reset();
    d.closing = false;
    ++d.generation;
    if (purge != 0)
        throw LinkError(CError_PurgeFailed, purge);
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
    std::size_t written = 0;
    if (serial::Error e = serial::Write(line->port, bytes.data(), bytes.size(), deadline, written))
        throw LinkError(CError_WriteFailed, e);
    return static_cast<int>(written);
}

ByteString TComPort::ReadBytes(int max)
{
    Impl& d = *impl_;
    if (!d.line)
        throw LinkError(CError_ReadFailed, serial::NotOpen);
    if (max <= 0)
        return {};
    ByteString bytes(static_cast<std::size_t>(max));
    std::size_t count = 0;
    if (serial::Error e = serial::Read(d.line->port, bytes.data(), bytes.size(), count))
        throw LinkError(CError_ReadFailed, e);
    bytes.resize(count);
    d.bytesRead += count;
    return bytes;
}

int TComPort::InputCount()
{
    Impl& d = *impl_;
    if (!d.line)
        throw LinkError(CError_ClearComFailed, serial::NotOpen);
    int count = 0;
    if (serial::Error e = serial::InputQueued(d.line->port, count))
        throw LinkError(CError_ClearComFailed, e);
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
    Delivery delivery;
    if (kind == HandOver::Failure)
        delivery.raised = std::make_exception_ptr(LinkError(CError_ReadFailed, error));
    else
        delivery = DeliverReceivedData(port);
    inHandOver = false;
    // Release before reporting: OnError may run a modal loop, and the watcher
    // should go on meanwhile. After a Close inside the handler there is nothing to release.
    if (generation == session)
        ReleaseWatcher(delivery);
    ReportToErrorPath(port, delivery.raised);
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
