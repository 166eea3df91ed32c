#include "Serial.h"

#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>

namespace zentrik::serial
{

namespace
{

constexpr DWORD ModemEvents = EV_RING | EV_CTS | EV_DSR | EV_RLSD;
// How often the input queue is looked at where the system cannot wait for events.
constexpr DWORD PollMs = 2;
// Waits in a row that end as they are issued, with no data waiting, before the
// watcher looks at the queue instead.
constexpr int MaxCompletedAtOnce = 100;

HANDLE Handle(const PortHandle& port)
{
    return static_cast<HANDLE>(port.Native());
}

// What FailedCall names.
thread_local const char* failedCall = "";

// The system's error of the call that just failed, recorded with its name.
Error LastError(const char* call = "")
{
    failedCall = call;
    return static_cast<Error>(GetLastError());
}

// An event object for one overlapped call.
struct Overlapped {
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped()
    {
        if (ov.hEvent)
            CloseHandle(ov.hEvent);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
};

// How long a write that must not wait may stay pending before it is cancelled:
// the driver completes a write the line takes within a few ms (a byte lasts about
// 1 ms at 9600 baud), well inside a 50 ms poll.
constexpr std::chrono::milliseconds TryWriteGrace{20};

// A transfer cut short by the driver's time-out or by cancelling: it succeeds
// with the count it did. Windows completes a timed-out transfer with success;
// Wine fails it with ERROR_TIMEOUT.
bool CutShort(DWORD error)
{
    return error == ERROR_OPERATION_ABORTED || error == ERROR_TIMEOUT;
}

// Waits for an overlapped transfer that its call left pending, up to waitMs; one
// still pending then is cancelled. The result is the transfer's, with the count
// done.
Error FinishTransfer(HANDLE handle, Overlapped& o, DWORD waitMs, DWORD& done)
{
    if (WaitForSingleObject(o.ov.hEvent, waitMs) == WAIT_TIMEOUT)
        CancelIoEx(handle, &o.ov);
    if (!GetOverlappedResult(handle, &o.ov, &done, TRUE) && !CutShort(GetLastError()))
        return LastError("GetOverlappedResult");
    return 0;
}

// Starts an overlapped transfer (ReadFile or WriteFile) and waits for it as
// FinishTransfer does.
template <class Start> Error Transfer(HANDLE handle, const char* name, Start start, DWORD waitMs, DWORD& done)
{
    done = 0;
    Overlapped o;
    if (!o.ov.hEvent)
        return LastError();
    if (start(&done, &o.ov) || CutShort(GetLastError()))
        return 0;
    if (GetLastError() != ERROR_IO_PENDING)
        return LastError(name);
    return FinishTransfer(handle, o, waitMs, done);
}

Error ReadDcb(HANDLE handle, DCB& dcb)
{
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(handle, &dcb) ? 0 : LastError("GetCommState");
}

BYTE ParityOf(TParityBits parity)
{
    switch (parity) {
    case prNone:
        return NOPARITY;
    case prOdd:
        return ODDPARITY;
    case prEven:
        return EVENPARITY;
    case prMark:
        return MARKPARITY;
    case prSpace:
        return SPACEPARITY;
    }
    return NOPARITY;
}

} // namespace

const char* FailedCall() noexcept
{
    return failedCall;
}

std::string ErrorName(Error error)
{
    return std::to_string(error);
}

bool IsOutage(Error error) noexcept
{
    switch (error) {
    case ERROR_ACCESS_DENIED:        // a removed adapter's handle, on some drivers
    case ERROR_NOT_READY:            // Wine: the far end of the line has gone
    case ERROR_BAD_COMMAND:          // usbser and others once the adapter is removed
    case ERROR_GEN_FAILURE:          // the driver's device is gone
    case ERROR_DEV_NOT_EXIST:        // the network or USB device no longer exists
    case ERROR_BROKEN_PIPE:          // Wine: a read from a line whose far end has gone
    case 433:                        // ERROR_NO_SUCH_DEVICE: the device was removed
    case ERROR_DEVICE_NOT_CONNECTED: // the device is not connected
    case ERROR_DEVICE_REMOVED:       // the device has been removed
        return true;
    default:
        return false;
    }
}

const Error InvalidSetting = ERROR_INVALID_PARAMETER;
const Error NotOpen = ERROR_INVALID_HANDLE;
const Error TimedOut = ERROR_SEM_TIMEOUT;

NativeHandle PortKind::Empty() noexcept
{
    return INVALID_HANDLE_VALUE;
}

void PortKind::GiveBack(NativeHandle port, bool) noexcept
{
    CancelIoEx(static_cast<HANDLE>(port), nullptr);
    CloseHandle(static_cast<HANDLE>(port));
}

NativeHandle WakerKind::Empty() noexcept
{
    return nullptr;
}

void WakerKind::GiveBack(NativeHandle waker) noexcept
{
    CloseHandle(static_cast<HANDLE>(waker));
}

Error Waker::Create()
{
    // A manual-reset event: signalled from the first signal until cleared.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return LastError();
    Reset(event);
    return 0;
}

void Waker::Signal() const noexcept
{
    SetEvent(static_cast<HANDLE>(Native()));
}

void Waker::Clear() const noexcept
{
    ResetEvent(static_cast<HANDLE>(Native()));
}

bool Waker::Wait(int timeoutMs) const noexcept
{
    return WaitForSingleObject(static_cast<HANDLE>(Native()),
                               timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

std::string DevicePath(const std::string& port)
{
    if (port.size() > 3 && port.compare(0, 3, "COM") == 0 &&
        port.find_first_not_of("0123456789", 3) == std::string::npos)
        return "\\\\.\\" + port;
    return port;
}

std::string DevicePath(const std::string& port, const std::string&)
{
    return DevicePath(port);
}

Error OpenExclusive(const std::string& path, PortHandle& port)
{
    failedCall = "";
    // No sharing: a port in use is refused (ERROR_ACCESS_DENIED).
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError("CreateFile");
    port = PortHandle(handle);
    return 0;
}

Error SetQueueSizes(const PortHandle& port, int inputSize, int outputSize)
{
    if (inputSize <= 0 || outputSize <= 0)
        return InvalidSetting;
    return SetupComm(Handle(port), static_cast<DWORD>(inputSize), static_cast<DWORD>(outputSize))
               ? 0
               : LastError("SetupComm");
}

Error ApplyLineSettings(const PortHandle& port, const LineSettings& s)
{
    if (s.dataBits < dbFive || s.dataBits > dbEight)
        return InvalidSetting;
    DCB dcb;
    if (Error e = ReadDcb(Handle(port), dcb))
        return e;
    dcb.BaudRate = static_cast<DWORD>(BaudOf(s.baud));
    dcb.ByteSize = static_cast<BYTE>(DataBitsOf(s.dataBits));
    dcb.fBinary = TRUE;
    dcb.Parity = ParityOf(s.parity);
    dcb.fParity = s.parity != prNone;
    dcb.StopBits = s.stopBits == sbOneStopBit     ? ONESTOPBIT
                   : s.stopBits == sbOne5StopBits ? ONE5STOPBITS
                                                  : TWOSTOPBITS;
    dcb.fOutxCtsFlow = s.rtsCtsFlow;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = s.rtsCtsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = s.xonXoffOut;
    dcb.fInX = s.xonXoffIn;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 256;
    dcb.XoffLim = 256;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    return SetCommState(Handle(port), &dcb) ? 0 : LastError("SetCommState");
}

Error ApplyTimeouts(const PortHandle& port, const WriteTimeouts& timeouts)
{
    if (timeouts.perByte < 0 || timeouts.constant < 0)
        return InvalidSetting;
    // Reads return at once with what has arrived; a write of n bytes ends after
    // perByte * n + constant (Write's deadline stands behind it).
    COMMTIMEOUTS t{MAXDWORD, 0, 0, static_cast<DWORD>(timeouts.perByte),
                   static_cast<DWORD>(timeouts.constant)};
    return SetCommTimeouts(Handle(port), &t) ? 0 : LastError("SetCommTimeouts");
}

Error WatchEvents(const PortHandle& port, TComEvents events)
{
    static constexpr struct {
        TComEvent event;
        DWORD bit;
    } table[] = {
        {evRxChar, EV_RXCHAR}, {evTxEmpty, EV_TXEMPTY},   {evRxFlag, EV_RXFLAG}, {evRing, EV_RING},
        {evBreak, EV_BREAK},   {evCTS, EV_CTS},           {evDSR, EV_DSR},       {evError, EV_ERR},
        {evRLSD, EV_RLSD},     {evRx80Full, EV_RX80FULL},
    };
    DWORD mask = 0;
    for (const auto& entry : table)
        if (events & entry.event)
            mask |= entry.bit;
    return SetCommMask(Handle(port), mask) ? 0 : LastError("SetCommMask");
}

Error SetModemLines(const PortHandle& port, bool dtr, bool rts)
{
    DCB dcb;
    if (Error e = ReadDcb(Handle(port), dcb))
        return e;
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    return SetCommState(Handle(port), &dcb) ? 0 : LastError("SetCommState");
}

Error ModemStatus(const PortHandle& port, int& lines)
{
    DWORD status = 0;
    lines = 0;
    if (!GetCommModemStatus(Handle(port), &status)) {
        // A port without modem lines (a virtual one) refuses the call: there is nothing to read.
        return GetLastError() == ERROR_NOT_SUPPORTED ? 0 : LastError("GetCommModemStatus");
    }
    lines = static_cast<int>(status);
    return 0;
}

Error Purge(const PortHandle& port)
{
    return PurgeComm(Handle(port), PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR)
               ? 0
               : LastError("PurgeComm");
}

bool LineHungUp(const PortHandle& port)
{
    DWORD errors = 0;
    COMSTAT status{};
    return !ClearCommError(Handle(port), &errors, &status);
}

Error InputQueued(const PortHandle& port, int& count)
{
    DWORD errors = 0;
    COMSTAT status{};
    count = 0;
    if (!ClearCommError(Handle(port), &errors, &status))
        return LastError("ClearCommError");
    count = static_cast<int>(std::min<DWORD>(status.cbInQue, INT_MAX));
    return 0;
}

Error Read(const PortHandle& port, std::uint8_t* data, std::size_t max, std::size_t& count)
{
    count = 0;
    if (max == 0)
        return 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(max, MAXDWORD));
    DWORD n = 0;
    const Error e = Transfer(
        Handle(port), "ReadFile",
        [&](DWORD* done, OVERLAPPED* ov) { return ReadFile(Handle(port), data, size, done, ov); }, INFINITE,
        n);
    count = n;
    return e;
}

Error Write(const PortHandle& port, const std::uint8_t* data, std::size_t size,
            std::chrono::steady_clock::time_point deadline, std::size_t& written)
{
    using namespace std::chrono;
    written = 0;
    if (size == 0)
        return 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    // The driver ends the write at its own time-out; a write still pending at
    // the deadline (and a little grace, so that the driver's comes first) is
    // cancelled and ends short all the same. A deadline already passed is a caller
    // that must not wait: its write gets only the moment that a line taking bytes
    // needs to take them, and ends short when the line does not.
    const auto now = steady_clock::now();
    const auto left = deadline > now ? ceil<milliseconds>(deadline - now) + 200ms : TryWriteGrace;
    const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    DWORD n = 0;
    const Error e = Transfer(
        Handle(port), "WriteFile",
        [&](DWORD* done, OVERLAPPED* ov) { return WriteFile(Handle(port), data, chunk, done, ov); }, wait, n);
    written = n;
    return e;
}

namespace
{

// The time left of a wait that started now, in the form WaitForMultipleObjects takes.
class Deadline
{
public:
    explicit Deadline(int timeoutMs) : timeoutMs_(timeoutMs), start_(std::chrono::steady_clock::now()) {}
    DWORD Left() const
    {
        using namespace std::chrono;
        if (timeoutMs_ < 0)
            return INFINITE;
        const auto left = ceil<milliseconds>(start_ + milliseconds(timeoutMs_) - steady_clock::now());
        return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    }

private:
    int timeoutMs_;
    std::chrono::steady_clock::time_point start_;
};

// One overlapped WaitCommEvent at a time on a port; one still pending when this
// goes is ended first, so the system never writes to a wait that is gone.
class EventWait
{
public:
    enum class Start { Pending, Completed, Refused };

    explicit EventWait(HANDLE port) : port_(port) {}
    ~EventWait() { End(); }
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    bool Ready() const { return o_.ov.hEvent != nullptr; }
    HANDLE Signal() const { return o_.ov.hEvent; }
    bool Pending() const { return pending_; }
    DWORD Events() const { return events_; }

    // Issues the wait; Refused leaves the system's error in GetLastError().
    Start Begin()
    {
        events_ = 0;
        ResetEvent(o_.ov.hEvent);
        if (WaitCommEvent(port_, &events_, &o_.ov))
            return Start::Completed;
        if (GetLastError() != ERROR_IO_PENDING)
            return Start::Refused;
        pending_ = true;
        return Start::Pending;
    }

    // The result of a wait whose event is signalled: 0, or the system's error.
    Error Result()
    {
        pending_ = false;
        DWORD ignored = 0;
        return GetOverlappedResult(port_, &o_.ov, &ignored, FALSE) ? 0 : LastError("WaitCommEvent");
    }

    // Ends a pending wait and waits for it to finish. CancelIoEx is the usual
    // way; where it finds nothing to cancel (Wine cannot cancel a pending
    // WaitCommEvent: ERROR_NOT_FOUND), setting the event mask again ends the
    // wait, as Windows documents too. Waiting for the result before the mask
    // is set would wait for the next line event, which may never come.
    void End()
    {
        if (!pending_)
            return;
        pending_ = false;
        if (!CancelIoEx(port_, &o_.ov)) {
            DWORD mask = 0;
            if (GetCommMask(port_, &mask))
                SetCommMask(port_, mask);
        }
        DWORD ignored = 0;
        GetOverlappedResult(port_, &o_.ov, &ignored, TRUE);
    }

private:
    HANDLE port_;
    Overlapped o_;
    DWORD events_ = 0;
    bool pending_ = false;
};

// A port without modem lines (Wine on a pseudo-terminal) refuses a wait that
// includes the modem events: watch the others only. False when there was
// nothing to drop, or the mask could not be set.
bool DropModemEvents(HANDLE port)
{
    DWORD mask = 0;
    return GetCommMask(port, &mask) && (mask & ModemEvents) && SetCommMask(port, mask & ~ModemEvents);
}

// Waits for the waker alone: a port not open, or one that cannot be watched.
LineEvent WaitForStop(HANDLE stop, const Deadline& deadline)
{
    return WaitForSingleObject(stop, deadline.Left()) == WAIT_OBJECT_0 ? LineEvent::Stop : LineEvent::Timeout;
}

// Input, told to the wait observer with the road it took.
LineEvent Observed(InputRoad road)
{
    TellInput(road);
    return LineEvent::Input;
}

// Looks at the input queue once: Input when bytes wait and input is watched,
// HangUp when the port fails, nothing otherwise.
std::optional<LineEvent> LookOnce(const PortHandle& port, bool watchInput, Error& error)
{
    int queued = 0;
    if (Error e = InputQueued(port, queued)) {
        error = e;
        return LineEvent::HangUp;
    }
    if (watchInput && queued > 0)
        return LineEvent::Input;
    return std::nullopt;
}

// Where the system cannot wait for events: looks at the input queue every PollMs.
LineEvent LookAtTheQueue(const PortHandle& port, bool watchInput, HANDLE stop, const Deadline& deadline,
                         Error& error)
{
    for (;;) {
        if (const auto event = LookOnce(port, watchInput, error))
            return *event == LineEvent::Input ? Observed(InputRoad::ByLooking) : *event;
        const DWORD r = WaitForSingleObject(stop, std::min<DWORD>(deadline.Left(), PollMs));
        if (r == WAIT_OBJECT_0)
            return LineEvent::Stop;
        if (r != WAIT_TIMEOUT) {
            // WAIT_FAILED: an outage, which a reconnecting link recovers from.
            error = LastError("WaitForSingleObject");
            return LineEvent::HangUp;
        }
        if (deadline.Left() == 0)
            return LineEvent::Timeout;
    }
}

// Waits for a pending wait to end, the waker or the deadline. Nothing when the
// wait completed (its events in wait.Events()); otherwise what WaitForLine returns.
std::optional<LineEvent> AwaitCompletion(EventWait& wait, const PortHandle& port, bool watchInput,
                                         HANDLE stop, const Deadline& deadline, Error& error)
{
    const HANDLE objects[2] = {stop, wait.Signal()};
    const DWORD r = WaitForMultipleObjects(2, objects, FALSE, deadline.Left());
    if (r == WAIT_OBJECT_0)
        return LineEvent::Stop;
    if (r == WAIT_TIMEOUT)
        return LineEvent::Timeout;
    if (r != WAIT_OBJECT_0 + 1) {
        // WAIT_FAILED: an outage, which a reconnecting link recovers from.
        error = LastError("WaitForMultipleObjects");
        return LineEvent::HangUp;
    }
    const Error e = wait.Result();
    if (e == 0)
        return std::nullopt;
    // Nobody cancelled this wait: the system gave it up because it cannot wait
    // for events here (Wine's wait needs the modem-status lines, which a
    // pseudo-terminal lacks). The port itself works, so look at its queue.
    // Wine's wait can give up so soon that its result is lost: the event is
    // signalled, and the result reads as still pending (ERROR_IO_INCOMPLETE).
    if (e == ERROR_OPERATION_ABORTED || e == ERROR_IO_INCOMPLETE)
        return LookAtTheQueue(port, watchInput, stop, deadline, error);
    error = e; // the device went away
    return LineEvent::HangUp;
}

} // namespace

LineEvent WaitForLine(const PortHandle& port, bool watchInput, const Waker& waker, int timeoutMs,
                      Error& error)
{
    error = 0;
    const Deadline deadline(timeoutMs);
    const HANDLE stop = static_cast<HANDLE>(waker.Native());
    if (!port.IsOpen())
        return WaitForStop(stop, deadline);
    const HANDLE handle = Handle(port);
    DWORD mask = 0;
    if (!GetCommMask(handle, &mask)) {
        error = LastError("GetCommMask");
        return LineEvent::HangUp;
    }
    if (mask == 0) // no events watched: the system has nothing to wait for
        return LookAtTheQueue(port, watchInput, stop, deadline, error);

    EventWait wait(handle);
    if (!wait.Ready()) {
        error = LastError();
        return LineEvent::Failed;
    }
    int completedAtOnce = 0;
    for (;;) {
        const EventWait::Start start = wait.Begin();
        if (start == EventWait::Start::Refused) {
            if (GetLastError() == ERROR_NOT_SUPPORTED && DropModemEvents(handle))
                continue;
            error = LastError("WaitCommEvent");
            return LineEvent::HangUp;
        }
        // The queue is looked at after the wait has been issued, so a byte that
        // comes in between completes the wait rather than being missed.
        if (const auto event = LookOnce(port, watchInput, error)) {
            if (*event != LineEvent::Input)
                return *event;
            const bool reported = start == EventWait::Start::Completed && (wait.Events() & EV_RXCHAR);
            return Observed(reported ? InputRoad::ThroughWait : InputRoad::AtIssue);
        }
        if (start == EventWait::Start::Pending) {
            // Told once the queue has been seen empty after the wait was issued:
            // input from now on completes this wait.
            TellPended();
        } else {
            // Other events than received data (the output queue ran empty): wait
            // again, but not for ever where every wait ends as it is issued.
            if (++completedAtOnce >= MaxCompletedAtOnce)
                return LookAtTheQueue(port, watchInput, stop, deadline, error);
            continue;
        }
        if (const auto event = AwaitCompletion(wait, port, watchInput, stop, deadline, error))
            return *event;
        // The wait completed. Received data is handed on at once; after other
        // events, or data that someone else read, the wait is issued again.
        if (wait.Events() & EV_RXCHAR) {
            if (const auto event = LookOnce(port, watchInput, error))
                return *event == LineEvent::Input ? Observed(InputRoad::ThroughWait) : *event;
        }
    }
}

namespace
{

// The announcements of one watching thread: a message-only window that
// registers for the ports' device-interface notifications and notes arrivals.
struct ArrivalWindow {
    HWND window = nullptr;
    HDEVNOTIFY registration = nullptr;
    bool arrived = false;
};

// {86E0D1E0-8089-11D0-9CE4-08003E301F73}: the serial ports' device interface.
constexpr GUID PortInterface = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
constexpr wchar_t ArrivalClass[] = L"ZentrikPortArrivals";

LRESULT CALLBACK ArrivalProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL) {
        if (auto* self = reinterpret_cast<ArrivalWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->arrived = true;
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

bool CanComeBack(const std::string&)
{
    return true;
}

NativeHandle ArrivalsKind::Empty() noexcept
{
    return nullptr;
}

void ArrivalsKind::GiveBack(NativeHandle arrivals) noexcept
{
    auto* self = static_cast<ArrivalWindow*>(arrivals);
    if (self->registration)
        UnregisterDeviceNotification(self->registration);
    if (self->window)
        DestroyWindow(self->window);
    delete self;
}

// The window belongs to the calling thread, which must be the one that waits.
Error DeviceArrivals::Watch(const std::string&)
{
    Reset();
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ArrivalProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = ArrivalClass;
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return LastError("RegisterClass");
    auto* self = new ArrivalWindow;
    Reset(self);
    self->window = CreateWindowExW(0, ArrivalClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
    if (!self->window)
        return LastError("CreateWindowEx");
    SetWindowLongPtrW(self->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = PortInterface;
    self->registration = RegisterDeviceNotificationW(self->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!self->registration)
        return LastError("RegisterDeviceNotification");
    return 0;
}

ArrivalEvent WaitForArrival(const DeviceArrivals& arrivals, const Waker& waker, int timeoutMs)
{
    auto* self = static_cast<ArrivalWindow*>(arrivals.Native());
    const HANDLE stop = static_cast<HANDLE>(waker.Native());
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        const DWORD r = self && self->window ? MsgWaitForMultipleObjects(1, &stop, FALSE, wait, QS_ALLINPUT)
                                             : WaitForSingleObject(stop, wait);
        if (r == WAIT_OBJECT_0)
            return ArrivalEvent::Stop;
        if (r != WAIT_OBJECT_0 + 1) // the time is up, or the wait failed: try again now
            return ArrivalEvent::Timeout;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        if (std::exchange(self->arrived, false))
            return ArrivalEvent::Arrival;
    }
}

} // namespace zentrik::serial
