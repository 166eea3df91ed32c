#include "SerialWin32.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace zentrik::serial
{

// The handle and the event wait that outlives one WaitForLine call: a wait that is
// still pending when the watcher stops for a time-out is picked up again next time.
struct PortState {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED wait{};
    DWORD waitEvents = 0; // written by the driver when the wait completes
    bool waitPending = false;
    DWORD mask = 0;
    // The system cannot wait for events on this port (see WaitForLine): the
    // watcher looks at the input queue every PollMs instead.
    bool polling = false;
};

namespace
{

constexpr DWORD ModemEvents = EV_RING | EV_CTS | EV_DSR | EV_RLSD;
constexpr DWORD PollMs = 2;
constexpr int MaxCompletedAtOnce = 100;

int LastError()
{
    return static_cast<int>(GetLastError());
}

// Completes an overlapped transfer: waits for it when it went pending.
int Finish(HANDLE handle, OVERLAPPED& ov, BOOL started, DWORD& count)
{
    if (!started) {
        const DWORD e = GetLastError();
        if (e != ERROR_IO_PENDING)
            return static_cast<int>(e);
    }
    return GetOverlappedResult(handle, &ov, &count, TRUE) ? 0 : LastError();
}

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

int ReadDcb(HANDLE handle, DCB& dcb)
{
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(handle, &dcb) ? 0 : LastError();
}

int ByteSizeOf(int dataBits, BYTE& size)
{
    if (dataBits < 5 || dataBits > 8)
        return ERROR_INVALID_PARAMETER;
    size = static_cast<BYTE>(dataBits);
    return 0;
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

DWORD TimeoutValue(int ms)
{
    return ms < 0 ? MAXDWORD : static_cast<DWORD>(ms);
}

// Cancels the pending event wait and waits until the driver has let go of it.
void CancelWait(PortState& p)
{
    if (!p.waitPending)
        return;
    CancelIoEx(p.handle, &p.wait);
    DWORD ignored = 0;
    GetOverlappedResult(p.handle, &p.wait, &ignored, TRUE);
    p.waitPending = false;
}

} // namespace

std::string DevicePath(const std::string& port)
{
    if (port.size() > 3 && port.compare(0, 3, "COM") == 0 &&
        port.find_first_not_of("0123456789", 3) == std::string::npos)
        return "\\\\.\\" + port;
    return port;
}

int OpenExclusive(const std::string& path, Port& port)
{
    port = NoPort;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError();
    auto* p = new PortState;
    p->handle = handle;
    p->wait.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!p->wait.hEvent) {
        const int e = LastError();
        CloseHandle(handle);
        delete p;
        return e;
    }
    port = p;
    return 0;
}

int SetQueueSizes(Port port, int input, int output)
{
    if (input <= 0 || output <= 0)
        return ERROR_INVALID_PARAMETER;
    return SetupComm(port->handle, static_cast<DWORD>(input), static_cast<DWORD>(output)) ? 0 : LastError();
}

int ApplyLineSettings(Port port, const LineSettings& s)
{
    DCB dcb;
    if (int e = ReadDcb(port->handle, dcb))
        return e;
    if (int e = ByteSizeOf(s.dataBits, dcb.ByteSize))
        return e;
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    dcb.fBinary = TRUE;
    dcb.Parity = ParityOf(s.parity);
    dcb.fParity = s.parity != Parity::None && s.parityCheck;
    dcb.StopBits = s.twoStopBits ? TWOSTOPBITS : ONESTOPBIT;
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
    return SetCommState(port->handle, &dcb) ? 0 : LastError();
}

int SetModemLines(Port port, bool dtr, bool rts)
{
    DCB dcb;
    if (int e = ReadDcb(port->handle, dcb))
        return e;
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    return SetCommState(port->handle, &dcb) ? 0 : LastError();
}

int ApplyTimeouts(Port port, const Timeouts& t)
{
    COMMTIMEOUTS c{};
    c.ReadIntervalTimeout = TimeoutValue(t.readInterval);
    c.ReadTotalTimeoutMultiplier = TimeoutValue(t.readTotalMultiplier);
    c.ReadTotalTimeoutConstant = TimeoutValue(t.readTotalConstant);
    c.WriteTotalTimeoutMultiplier = TimeoutValue(t.writeTotalMultiplier);
    c.WriteTotalTimeoutConstant = TimeoutValue(t.writeTotalConstant);
    return SetCommTimeouts(port->handle, &c) ? 0 : LastError();
}

int WatchEvents(Port port, unsigned events)
{
    static constexpr DWORD table[] = {EV_RXCHAR, EV_TXEMPTY, EV_RXFLAG, EV_RING, EV_BREAK,
                                      EV_CTS,    EV_DSR,     EV_ERR,    EV_RLSD, EV_RX80FULL};
    DWORD mask = 0;
    for (unsigned i = 0; i < std::size(table); ++i)
        if (events & (1u << i))
            mask |= table[i];
    if (!SetCommMask(port->handle, mask))
        return LastError();
    port->mask = mask;
    port->polling = false;
    return 0;
}

int ModemStatus(Port port, int& lines)
{
    DWORD status = 0;
    lines = 0;
    if (!GetCommModemStatus(port->handle, &status)) {
        // A port without modem lines (a virtual one) refuses the call: there is nothing to read.
        return GetLastError() == ERROR_NOT_SUPPORTED ? 0 : LastError();
    }
    lines = static_cast<int>(status);
    return 0;
}

int Purge(Port port)
{
    return PurgeComm(port->handle, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR)
               ? 0
               : LastError();
}

void Release(Port port, bool)
{
    if (port == NoPort)
        return;
    CancelWait(*port);
    CloseHandle(port->handle);
    CloseHandle(port->wait.hEvent);
    delete port;
}

bool LineHungUp(Port port)
{
    DWORD errors = 0;
    COMSTAT status{};
    return !ClearCommError(port->handle, &errors, &status);
}

int InputQueued(Port port, int& count)
{
    DWORD errors = 0;
    COMSTAT status{};
    count = 0;
    if (!ClearCommError(port->handle, &errors, &status))
        return LastError();
    count = static_cast<int>(std::min<DWORD>(status.cbInQue, INT_MAX));
    return 0;
}

int ReadAvailable(Port port, std::uint8_t* data, std::size_t max, std::size_t& count)
{
    count = 0;
    if (max == 0)
        return 0;
    Overlapped o;
    if (!o.ov.hEvent)
        return LastError();
    DWORD n = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(max, MAXDWORD));
    if (int e = Finish(port->handle, o.ov, ReadFile(port->handle, data, size, &n, &o.ov), n))
        return e;
    count = n;
    return 0;
}

int WriteUntil(Port port, const std::uint8_t* data, std::size_t size,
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
    if (!WriteFile(port->handle, data, chunk, &n, &o.ov)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return LastError();
        // The driver ends the write at its own time-out; a write that a driver left
        // pending past the deadline (and a little grace, so that the driver's own
        // time-out comes first) is cancelled and counts as timed out all the same.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now()) + 200ms;
        const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        if (WaitForSingleObject(o.ov.hEvent, wait) == WAIT_TIMEOUT)
            CancelIoEx(port->handle, &o.ov);
        if (!GetOverlappedResult(port->handle, &o.ov, &n, TRUE) && GetLastError() != ERROR_OPERATION_ABORTED)
            return LastError();
    }
    written = n;
    return n < size ? ErrorTimedOut : 0;
}

int CreateWaker(Waker& waker)
{
    waker = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return waker ? 0 : LastError();
}

void SignalWaker(Waker waker)
{
    SetEvent(waker);
}

void CloseWaker(Waker waker)
{
    if (waker)
        CloseHandle(waker);
}

LineEvent WaitForLine(Port port, bool watchInput, Waker waker, int timeoutMs, int& error)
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
    if (port == NoPort)
        return WaitForSingleObject(waker, remaining()) == WAIT_OBJECT_0 ? LineEvent::Stop
                                                                        : LineEvent::Timeout;

    PortState& p = *port;
    int completedAtOnce = 0; // waits in a row that ended as they were issued
    for (;;) {
        bool completed = false;
        if (!p.waitPending && !p.polling) {
            p.waitEvents = 0;
            ResetEvent(p.wait.hEvent);
            if (WaitCommEvent(p.handle, &p.waitEvents, &p.wait)) {
                // Events already there; the queue check below decides.
                completed = true;
            } else if (GetLastError() == ERROR_IO_PENDING) {
                p.waitPending = true;
            } else if (GetLastError() == ERROR_NOT_SUPPORTED && (p.mask & ModemEvents)) {
                // A port without modem lines (Wine on a pseudo-terminal) refuses a wait
                // that includes the modem events: watch the data and error events only.
                p.mask &= ~ModemEvents;
                if (!SetCommMask(p.handle, p.mask)) {
                    error = LastError();
                    return LineEvent::HangUp;
                }
                continue;
            } else {
                error = LastError();
                return LineEvent::HangUp;
            }
        }
        // The queue is checked after the wait has been issued, so a byte that comes
        // in between completes the wait rather than being missed.
        int queued = 0;
        if (int e = InputQueued(port, queued)) {
            error = e;
            return LineEvent::HangUp;
        }
        if (watchInput && queued > 0)
            return LineEvent::Input;
        if (completed) {
            // Other events than received data (the output queue ran empty): wait again.
            // A system that reports events for ever without waiting is looked at
            // every PollMs instead.
            if (++completedAtOnce >= MaxCompletedAtOnce)
                p.polling = true;
            continue;
        }

        HANDLE objects[2] = {waker, p.wait.hEvent};
        const DWORD timeout = p.polling ? std::min<DWORD>(remaining(), PollMs) : remaining();
        const DWORD r = WaitForMultipleObjects(p.waitPending ? 2 : 1, objects, FALSE, timeout);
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
        p.waitPending = false;
        if (!GetOverlappedResult(p.handle, &p.wait, &ignored, FALSE)) {
            const DWORD e = GetLastError();
            if (e != ERROR_OPERATION_ABORTED) {
                error = static_cast<int>(e);
                return LineEvent::HangUp;
            }
            // Nobody cancelled this wait: the system gave it up because it cannot
            // wait for events here (Wine's wait needs the modem-status lines, which a
            // pseudo-terminal lacks). The port itself works, so look at its queue.
            p.polling = true;
        }
    }
}

} // namespace zentrik::serial
