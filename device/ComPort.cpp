// TComPort: settings, the watching thread and the hand-over to the user-interface
// thread. System calls live in the operating system's backend (Serial.h).
//
// Hand-over: the watcher polls the port. When input is readable it marks a
// received-data hand-over pending, calls OnWake and waits until the hand-over has
// been handled or the link is stopping. ProcessHandOvers (user-interface thread)
// raises OnRxChar while bytes remain and the handler keeps taking them, then
// releases the watcher, which polls again. A hand-over whose handler took nothing
// puts the watcher into a slow check of the queue length, so untaken bytes do
// not spin the processor and a later arrival still raises the event.
// A hang-up is handed over once as a failure; the watcher then waits only to stop.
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

// Most received-data events raised by one hand-over before the watcher is
// released: other user-interface events get their turn.
constexpr int MaxEventsPerHandOver = 64;
// How often the watcher looks at a queue whose bytes the handler left alone.
constexpr int StalledCheckMs = 20;

int Baud(TBaudRate rate)
{
    static constexpr int table[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                    14400, 19200, 38400, 56000, 57600, 115200};
    return table[rate];
}

// Maps the component's settings onto the line settings of the backend; what a
// terminal driver cannot express is refused on every system alike.
int LineSettingsOf(const TComPort& port, serial::LineSettings& line)
{
    line.baud = Baud(port.BaudRate);
    line.dataBits = 5 + static_cast<int>(port.DataBits);
    switch (port.Parity.Bits) {
    case prNone:
        line.parity = serial::Parity::None;
        break;
    case prOdd:
        line.parity = serial::Parity::Odd;
        break;
    case prEven:
        line.parity = serial::Parity::Even;
        break;
    case prMark:
        line.parity = serial::Parity::Mark;
        break;
    case prSpace:
        line.parity = serial::Parity::Space;
        break;
    }
    line.parityCheck = port.Parity.Check;
    if (port.Parity.Replace || port.StopBits == sbOne5StopBits)
        return serial::ErrorInvalid;
    line.twoStopBits = port.StopBits == sbTwoStopBits;
    const TComFlowControl& f = port.FlowControl;
    if (f.OutDSRFlow || f.ControlDTR == dtrHandshake || f.DSRSensitivity || f.ControlRTS == rtsToggle)
        return serial::ErrorInvalid;
    line.rtsCtsFlow = f.OutCTSFlow || f.ControlRTS == rtsHandshake;
    line.xonXoffOut = f.XonXoffOut;
    line.xonXoffIn = f.XonXoffIn;
    return 0;
}

serial::Timeouts TimeoutsOf(const TComTimeouts& t)
{
    return {t.ReadInterval, t.ReadTotalMultiplier, t.ReadTotalConstant, t.WriteTotalMultiplier,
            t.WriteTotalConstant};
}

} // namespace

struct TComPort::Impl {
    // User-interface thread only.
    bool open = false;
    bool closing = false;
    bool inHandOver = false;
    unsigned generation = 0; // counts opens, so a hand-over sees a Close and Open under it
    std::uint64_t bytesRead = 0;
    serial::Port fd = serial::NoPort;
    serial::Waker wakeFd = serial::NoWaker;
    std::thread watcher;

    // Shared with the watcher.
    std::mutex m;
    std::condition_variable cv;
    HandOver pending = HandOver::None;
    int failure = 0; // errno of a failure hand-over
    bool stopping = false;
    bool hungUp = false;
    bool stalled = false; // the last hand-over's handler took nothing
    int leftCount = 0;    // bytes waiting when the last hand-over ended

    void Watch(serial::Port port, serial::Waker waker, bool watchInput, const TWakeEvent& wake);
    bool Hand(HandOver kind, int error, const TWakeEvent& wake);
    void Release(bool stalledNow, int left);
    // User-interface thread: handles one hand-over.
    void Run(TComPort& port, HandOver kind, int error);
};

// Hands one event to the user-interface thread and waits until it has been handled
// or the link is stopping. False when stopping.
bool TComPort::Impl::Hand(HandOver kind, int error, const TWakeEvent& wake)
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

void TComPort::Impl::Release(bool stalledNow, int left)
{
    {
        std::lock_guard lock(m);
        if (pending == HandOver::None)
            return;
        pending = HandOver::None;
        stalled = stalledNow;
        leftCount = left;
    }
    cv.notify_all();
}

void TComPort::Impl::Watch(serial::Port port, serial::Waker waker, bool watchInput, const TWakeEvent& wake)
{
    bool watching = true;
    bool slow = false;
    int slowCount = 0;
    for (;;) {
        int error = 0;
        const serial::LineEvent event =
            watching
                ? serial::WaitForLine(port, watchInput && !slow, waker, slow ? StalledCheckMs : -1, error)
                : serial::WaitForLine(serial::NoPort, false, waker, -1, error);
        if (event == serial::LineEvent::Stop)
            return;
        if (event == serial::LineEvent::HangUp) {
            {
                std::lock_guard lock(m);
                hungUp = true;
            }
            // After a hang-up poll reports the port for ever: stop watching it.
            watching = false;
            if (!Hand(HandOver::Failure, error, wake))
                return;
            continue;
        }
        if (event == serial::LineEvent::Timeout) {
            int count = 0;
            if (serial::InputQueued(port, count) == 0 && count == slowCount)
                continue;
            // The queue changed: new bytes, or some were read. Hand over again.
        }
        if (!Hand(HandOver::RxData, 0, wake))
            return;
        std::lock_guard lock(m);
        slow = stalled;
        slowCount = leftCount;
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
    return impl_->open;
}

void TComPort::Open()
{
    Impl& d = *impl_;
    if (d.open)
        return;
    serial::LineSettings line;
    if (int e = LineSettingsOf(*this, line))
        throw EComPort(CError_SetStateFailed, e);

    serial::Port fd = serial::NoPort;
    if (int e = serial::OpenExclusive(serial::DevicePath(Port), fd))
        throw EComPort(CError_OpenFailed, e);
    auto fail = [&](TComErrorMessage message, int e) {
        serial::Release(fd, false);
        throw EComPort(message, e);
    };
    if (int e = serial::SetQueueSizes(fd, Buffer.InputSize, Buffer.OutputSize))
        fail(CError_SetupComFailed, e);
    if (int e = serial::ApplyLineSettings(fd, line))
        fail(CError_SetStateFailed, e);
    if (int e = serial::SetModemLines(fd, FlowControl.ControlDTR == dtrEnable,
                                      FlowControl.ControlRTS == rtsEnable))
        fail(CError_SetStateFailed, e);
    if (int e = serial::ApplyTimeouts(fd, TimeoutsOf(Timeouts)))
        fail(CError_TimeoutsFailed, e);
    if (int e = serial::WatchEvents(fd, Events))
        fail(CError_OpenFailed, e);
    // A fresh port starts with empty queues, as it would after a real first open.
    if (int e = serial::Purge(fd))
        fail(CError_PurgeFailed, e);
    serial::Waker wakeFd = serial::NoWaker;
    if (int e = serial::CreateWaker(wakeFd))
        fail(CError_OpenFailed, e);

    {
        std::lock_guard lock(d.m);
        d.pending = HandOver::None;
        d.stopping = false;
        d.hungUp = false;
        d.stalled = false;
        d.leftCount = 0;
    }
    d.fd = fd;
    d.wakeFd = wakeFd;
    try {
        // The watcher keeps its own copy of OnWake: it is called from that thread.
        d.watcher = std::thread(&Impl::Watch, &d, fd, wakeFd, (Events & evRxChar) != 0, OnWake);
    } catch (const std::system_error& e) {
        d.fd = serial::NoPort;
        d.wakeFd = serial::NoWaker;
        serial::CloseWaker(wakeFd);
        fail(CError_OpenFailed, e.code().value());
    }
    d.open = true;
    ++d.generation;

    int lines = 0;
    if (int e = serial::ModemStatus(fd, lines))
        throw EComPort(CError_ModemStatFailed, e); // the port stays open
}

void TComPort::Close()
{
    Impl& d = *impl_;
    if (!d.open || d.closing)
        return;
    d.closing = true;
    {
        std::lock_guard lock(d.m);
        d.stopping = true;
    }
    d.cv.notify_all();
    serial::SignalWaker(d.wakeFd);
    d.watcher.join();

    HandOver left;
    int failure;
    {
        std::lock_guard lock(d.m);
        left = d.pending;
        failure = d.failure;
    }
    // A hand-over the watcher was still waiting on is handled before the port goes;
    // not when Close runs inside it, where it is the one being handled.
    if (left != HandOver::None && !d.inHandOver)
        d.Run(*this, left, failure);

    bool hungUp;
    {
        std::lock_guard lock(d.m);
        d.pending = HandOver::None;
        hungUp = d.hungUp;
    }
    hungUp = hungUp || serial::LineHungUp(d.fd); // gone before the watcher could tell
    // A hung-up terminal refuses every call, and has nothing left to purge.
    const int purge = hungUp ? 0 : serial::Purge(d.fd);
    serial::Release(d.fd, hungUp);
    serial::CloseWaker(d.wakeFd);
    d.fd = serial::NoPort;
    d.wakeFd = serial::NoWaker;
    d.open = false;
    d.closing = false;
    ++d.generation;
    if (purge != 0)
        throw EComPort(CError_PurgeFailed, purge);
}

int TComPort::SendBytes(const ByteString& bytes)
{
    Impl& d = *impl_;
    if (!d.open)
        throw EComPort(CError_WriteFailed, serial::ErrorNotOpen);
    if (bytes.empty())
        return 0;
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(Timeouts.WriteTotalMultiplier) *
                                                       static_cast<long long>(bytes.size()) +
                                                   Timeouts.WriteTotalConstant);
    std::size_t written = 0;
    const int e = serial::WriteUntil(d.fd, bytes.data(), bytes.size(),
                                     std::chrono::steady_clock::now() + timeout, written);
    if (e != 0 && e != serial::ErrorTimedOut)
        throw EComPort(CError_WriteFailed, e);
    return static_cast<int>(written);
}

ByteString TComPort::ReadBytes(int max)
{
    Impl& d = *impl_;
    if (!d.open)
        throw EComPort(CError_ReadFailed, serial::ErrorNotOpen);
    if (max <= 0)
        return {};
    ByteString bytes(static_cast<std::size_t>(max));
    std::size_t count = 0;
    if (int e = serial::ReadAvailable(d.fd, bytes.data(), bytes.size(), count))
        throw EComPort(CError_ReadFailed, e);
    bytes.resize(count);
    d.bytesRead += count;
    return bytes;
}

int TComPort::InputCount()
{
    Impl& d = *impl_;
    if (!d.open)
        throw EComPort(CError_ClearComFailed, serial::ErrorNotOpen);
    int count = 0;
    if (int e = serial::InputQueued(d.fd, count))
        throw EComPort(CError_ClearComFailed, e);
    return count;
}

void TComPort::ProcessHandOvers()
{
    Impl& d = *impl_;
    // A handler that runs a nested event loop gets no nested hand-over: the
    // watcher is still waiting on the outer one and will poll again after it.
    if (!d.open || d.closing || d.inHandOver)
        return;
    HandOver kind;
    int failure;
    {
        std::lock_guard lock(d.m);
        kind = d.pending;
        failure = d.failure;
    }
    if (kind != HandOver::None)
        d.Run(*this, kind, failure);
}

void TComPort::Impl::Run(TComPort& port, HandOver kind, int error)
{
    const unsigned session = generation;
    std::exception_ptr raised;
    bool stalledNow = false;
    int left = 0;
    inHandOver = true;
    if (kind == HandOver::Failure) {
        raised = std::make_exception_ptr(EComPort(CError_ReadFailed, error));
    } else {
        // Close runs the pending hand-over once; otherwise raise while bytes remain
        // and the handler keeps taking them.
        const int rounds = closing ? 1 : MaxEventsPerHandOver;
        try {
            int count = port.InputCount();
            // Readable but empty: the bytes went another way. The watcher checks
            // the queue slowly rather than trusting readiness again.
            stalledNow = count == 0;
            for (int round = 0; count > 0; ++round) {
                const std::uint64_t readBefore = bytesRead;
                if (port.OnRxChar)
                    port.OnRxChar(port, count);
                if (generation != session || closing)
                    break; // closed from inside the handler, or closing
                const bool took = bytesRead != readBefore;
                count = port.InputCount();
                if (!took) {
                    stalledNow = true;
                    left = count;
                    break;
                }
                if (round + 1 == rounds)
                    break;
            }
        } catch (const std::exception&) {
            raised = std::current_exception();
        } catch (...) {
            raised =
                std::make_exception_ptr(std::runtime_error("Unknown error in the received-data handler"));
        }
    }
    inHandOver = false;
    // Release before reporting: OnError may run a modal loop, and the watcher
    // should go on meanwhile. After a Close inside the handler there is nothing to release.
    if (generation == session)
        Release(stalledNow, left);
    if (raised && port.OnError) {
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
}

} // namespace zentrik
