#include "Serial.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace zentrik::serial
{

namespace
{

constexpr DWORD AllEvents = EV_RXCHAR | EV_TXEMPTY | EV_RXFLAG | EV_RING | EV_BREAK | EV_CTS | EV_DSR |
                            EV_ERR | EV_RLSD | EV_RX80FULL;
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

Error LastError()
{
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

Error ReadDcb(HANDLE handle, DCB& dcb)
{
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(handle, &dcb) ? 0 : LastError();
}

BYTE ParityOf(Parity parity)
{
    switch (parity) {
    case Parity::None:
        return NOPARITY;
    case Parity::Odd:
        return ODDPARITY;
    case Parity::Even:
        return EVENPARITY;
    case Parity::Mark:
        return MARKPARITY;
    case Parity::Space:
        return SPACEPARITY;
    }
    return NOPARITY;
}

} // namespace

const Error InvalidSetting = ERROR_INVALID_PARAMETER;
const Error NotOpen = ERROR_INVALID_HANDLE;
const Error TimedOut = ERROR_SEM_TIMEOUT;

PortHandle::PortHandle() noexcept : handle_(INVALID_HANDLE_VALUE) {}
PortHandle::PortHandle(NativeHandle handle) noexcept : handle_(handle) {}
PortHandle::~PortHandle()
{
    Release(false);
}
PortHandle::PortHandle(PortHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE))
{
}
PortHandle& PortHandle::operator=(PortHandle&& other) noexcept
{
    if (this != &other) {
        Release(false);
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

bool PortHandle::IsOpen() const noexcept
{
    return handle_ != INVALID_HANDLE_VALUE;
}

void PortHandle::Release(bool) noexcept
{
    if (handle_ == INVALID_HANDLE_VALUE)
        return;
    CancelIoEx(static_cast<HANDLE>(handle_), nullptr);
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = INVALID_HANDLE_VALUE;
}

Waker::Waker() noexcept : handle_(nullptr) {}
Waker::~Waker()
{
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
}
Waker::Waker(Waker&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
Waker& Waker::operator=(Waker&& other) noexcept
{
    if (this != &other) {
        if (handle_)
            CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Error Waker::Create()
{
    // A manual-reset event: signalled from the first signal until cleared.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return LastError();
    *this = Waker();
    handle_ = event;
    return 0;
}

void Waker::Signal() const noexcept
{
    SetEvent(static_cast<HANDLE>(handle_));
}

void Waker::Clear() const noexcept
{
    ResetEvent(static_cast<HANDLE>(handle_));
}

bool Waker::Wait(int timeoutMs) const noexcept
{
    return WaitForSingleObject(static_cast<HANDLE>(handle_),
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
    // No sharing: a port in use is refused (ERROR_ACCESS_DENIED).
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError();
    PortHandle opened(handle);
    // All ten line events are watched.
    if (!SetCommMask(handle, AllEvents))
        return LastError();
    port = std::move(opened);
    return 0;
}

Error SetQueueSizes(const PortHandle& port, int inputSize, int outputSize)
{
    if (inputSize <= 0 || outputSize <= 0)
        return InvalidSetting;
    return SetupComm(Handle(port), static_cast<DWORD>(inputSize), static_cast<DWORD>(outputSize))
               ? 0
               : LastError();
}

Error ApplyLineSettings(const PortHandle& port, const LineSettings& s)
{
    if (s.dataBits < 5 || s.dataBits > 8)
        return InvalidSetting;
    DCB dcb;
    if (Error e = ReadDcb(Handle(port), dcb))
        return e;
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    dcb.ByteSize = static_cast<BYTE>(s.dataBits);
    dcb.fBinary = TRUE;
    dcb.Parity = ParityOf(s.parity);
    dcb.fParity = s.parity != Parity::None;
    dcb.StopBits = !s.twoStopBits ? ONESTOPBIT : s.dataBits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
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
    return SetCommState(Handle(port), &dcb) ? 0 : LastError();
}

Error ApplyTimeouts(const PortHandle& port)
{
    // Reads return at once with what has arrived; a write of n bytes ends after
    // 100 ms per byte and 1000 ms (Write's deadline stands behind it).
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 100, 1000};
    return SetCommTimeouts(Handle(port), &t) ? 0 : LastError();
}

Error SetModemLines(const PortHandle& port, bool dtr, bool rts)
{
    DCB dcb;
    if (Error e = ReadDcb(Handle(port), dcb))
        return e;
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    return SetCommState(Handle(port), &dcb) ? 0 : LastError();
}

Error ModemStatus(const PortHandle& port, int& lines)
{
    DWORD status = 0;
    lines = 0;
    if (!GetCommModemStatus(Handle(port), &status)) {
        // A port without modem lines (a virtual one) refuses the call: there is nothing to read.
        return GetLastError() == ERROR_NOT_SUPPORTED ? 0 : LastError();
    }
    lines = static_cast<int>(status);
    return 0;
}

Error Purge(const PortHandle& port)
{
    return PurgeComm(Handle(port), PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR)
               ? 0
               : LastError();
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
        return LastError();
    count = static_cast<int>(std::min<DWORD>(status.cbInQue, INT_MAX));
    return 0;
}

Error Read(const PortHandle& port, std::uint8_t* data, std::size_t max, std::size_t& count)
{
    count = 0;
    if (max == 0)
        return 0;
    Overlapped o;
    if (!o.ov.hEvent)
        return LastError();
    DWORD n = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(max, MAXDWORD));
    if (!ReadFile(Handle(port), data, size, &n, &o.ov)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return LastError();
        if (!GetOverlappedResult(Handle(port), &o.ov, &n, TRUE))
            return LastError();
    }
    count = n;
    return 0;
}

Error Write(const PortHandle& port, const std::uint8_t* data, std::size_t size,
            std::chrono::steady_clock::time_point deadline, std::size_t& written)
{
    using namespace std::chrono;
    written = 0;
    if (size == 0)
        return 0;
    Overlapped o;
    if (!o.ov.hEvent)
        return LastError();
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    if (!WriteFile(Handle(port), data, chunk, &n, &o.ov)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return LastError();
        // The driver ends the write at its own time-out; a write still pending at
        // the deadline (and a little grace, so that the driver's comes first) is
        // cancelled and ends short all the same.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now()) + 200ms;
        const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        if (WaitForSingleObject(o.ov.hEvent, wait) == WAIT_TIMEOUT)
            CancelIoEx(Handle(port), &o.ov);
        if (!GetOverlappedResult(Handle(port), &o.ov, &n, TRUE) && GetLastError() != ERROR_OPERATION_ABORTED)
            return LastError();
    }
    written = n;
    return 0;
}

LineEvent WaitForLine(const PortHandle& port, bool watchInput, const Waker& waker, int timeoutMs,
                      Error& error)
{
    using namespace std::chrono;
    error = 0;
    const auto start = steady_clock::now();
    auto remaining = [&]() -> DWORD {
        if (timeoutMs < 0)
            return INFINITE;
        const auto left = milliseconds(timeoutMs) - duration_cast<milliseconds>(steady_clock::now() - start);
        return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    };
    const HANDLE stop = static_cast<HANDLE>(waker.Native());
    if (!port.IsOpen())
        return WaitForSingleObject(stop, remaining()) == WAIT_OBJECT_0 ? LineEvent::Stop : LineEvent::Timeout;

    const HANDLE handle = Handle(port);
    Overlapped o;
    if (!o.ov.hEvent) {
        error = LastError();
        return LineEvent::HangUp;
    }
    DWORD events = 0;
    bool pending = false;
    bool polling = false; // the system cannot wait for events here
    int completedAtOnce = 0;
    // A wait still pending when this call returns is cancelled: the next call issues its own.
    struct CancelPending {
        HANDLE handle;
        OVERLAPPED& ov;
        bool& pending;
        ~CancelPending()
        {
            if (!pending)
                return;
            CancelIoEx(handle, &ov);
            DWORD ignored = 0;
            GetOverlappedResult(handle, &ov, &ignored, TRUE);
        }
    } cancel{handle, o.ov, pending};

    for (;;) {
        bool completed = false;
        if (!pending && !polling) {
            ResetEvent(o.ov.hEvent);
            if (WaitCommEvent(handle, &events, &o.ov)) {
                completed = true; // events already there; the queue decides below
            } else if (GetLastError() == ERROR_IO_PENDING) {
                pending = true;
            } else if (GetLastError() == ERROR_NOT_SUPPORTED) {
                // A port without modem lines (Wine on a pseudo-terminal) refuses a wait
                // that includes the modem events: watch the data and error events only.
                DWORD mask = 0;
                if (!GetCommMask(handle, &mask) || !(mask & ModemEvents) ||
                    !SetCommMask(handle, mask & ~ModemEvents)) {
                    error = LastError();
                    return LineEvent::HangUp;
                }
                continue;
            } else {
                error = LastError();
                return LineEvent::HangUp;
            }
        }
        // The queue is looked at after the wait has been issued, so a byte that comes
        // in between completes the wait rather than being missed.
        int queued = 0;
        if (Error e = InputQueued(port, queued)) {
            error = e;
            return LineEvent::HangUp;
        }
        if (watchInput && queued > 0)
            return LineEvent::Input;
        if (completed) {
            // Other events than received data (the output queue ran empty): wait again.
            if (++completedAtOnce >= MaxCompletedAtOnce)
                polling = true;
            continue;
        }

        HANDLE objects[2] = {stop, o.ov.hEvent};
        const DWORD timeout = polling ? std::min<DWORD>(remaining(), PollMs) : remaining();
        const DWORD r = WaitForMultipleObjects(pending ? 2 : 1, objects, FALSE, timeout);
        if (r == WAIT_OBJECT_0)
            return LineEvent::Stop;
        if (r == WAIT_TIMEOUT) {
            if (remaining() == 0)
                return LineEvent::Timeout;
            continue; // polling: look at the queue again
        }
        if (r != WAIT_OBJECT_0 + 1) {
            error = LastError();
            return LineEvent::HangUp;
        }
        DWORD ignored = 0;
        pending = false;
        if (!GetOverlappedResult(handle, &o.ov, &ignored, FALSE)) {
            const DWORD e = GetLastError();
            if (e != ERROR_OPERATION_ABORTED) {
                error = static_cast<Error>(e);
                return LineEvent::HangUp;
            }
            // Nobody cancelled this wait: the system gave it up because it cannot wait
            // for events here (Wine's wait needs the modem-status lines, which a
            // pseudo-terminal lacks). The port itself works, so look at its queue.
            polling = true;
        }
    }
}

} // namespace zentrik::serial
