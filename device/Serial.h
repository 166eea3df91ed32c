// The operating-system layer of the serial link. This header is the same for
// every system; one backend per system implements it (SerialPosix.cpp: terminals,
// termios and poll; SerialWin32.cpp: the communications API with overlapped
// calls). The port and the waker are opaque owners: the link passes them back to
// these calls and never looks inside. Every setting reaches the backend as an
// argument of the call that carries it out; no backend has settings of its own.
//
// Every call that can fail returns the system's error code (errno on POSIX,
// GetLastError() on Windows; 0 is success) and leaves the choice of message to
// the caller; FailedCall names the system call that failed.
#pragma once

#include "Line.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace zentrik::serial
{

// A system error code; 0 is success.
using Error = int;

// Codes for failures that the link finds itself, in the system's numbering.
extern const Error InvalidSetting; // a setting the line does not carry out
extern const Error NotOpen;        // a transfer on a port that is not open
extern const Error TimedOut;       // bytes the line did not take within the write time-out

// The system call whose failure the last failing call of this layer on this
// thread returned ("open", "ioctl(TIOCMBIC)", "ReadFile"); "" for a failure
// the layer found itself.
const char* FailedCall() noexcept;
// The system's own name for an error code: the errno name on POSIX ("EIO"),
// the decimal code on Windows ("1167").
std::string ErrorName(Error error);
// True when the error means the port itself is gone or broken (the device
// went away, the line hung up, an adapter was removed): a link that reconnects
// gives the port back and opens it again.
bool IsOutage(Error error) noexcept;

#if defined(_WIN32)
using NativeHandle = void*; // HANDLE
#else
using NativeHandle = int; // file descriptor
#endif

// Owns one system handle of a kind and gives it back when destroyed or
// replaced. Move-only. Kind names the empty handle (Empty) and gives a handle
// back (GiveBack); the backend defines both.
template <typename Kind> class UniqueHandle
{
public:
    UniqueHandle() noexcept : handle_(Kind::Empty()) {}
    explicit UniqueHandle(NativeHandle handle) noexcept : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Take()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Take());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    bool IsOpen() const noexcept { return handle_ != Kind::Empty(); }
    NativeHandle Native() const noexcept { return handle_; }
    // Gives the handle held, if any, back and holds next instead.
    void Reset(NativeHandle next = Kind::Empty()) noexcept
    {
        const NativeHandle old = std::exchange(handle_, next);
        if (old != Kind::Empty())
            Kind::GiveBack(old);
    }
    // Hands the handle over to the caller; this holds none afterwards.
    NativeHandle Take() noexcept { return std::exchange(handle_, Kind::Empty()); }

private:
    NativeHandle handle_;
};

struct PortKind {
    static NativeHandle Empty() noexcept;
    // hungUp: the line has hung up, and the system refuses every call on it
    // but the release itself.
    static void GiveBack(NativeHandle port, bool hungUp = false) noexcept;
};

// Owns an open port: gives it back when destroyed or released.
class PortHandle : public UniqueHandle<PortKind>
{
public:
    using UniqueHandle::UniqueHandle;

    // Gives the port back now. Pass hungUp when the line has hung up.
    void Release(bool hungUp) noexcept
    {
        if (IsOpen())
            PortKind::GiveBack(Take(), hungUp);
    }
};

struct WakerKind {
    static NativeHandle Empty() noexcept;
    static void GiveBack(NativeHandle waker) noexcept;
};

// Wakes a thread waiting in WaitForLine or Wait. Created by Create, given back
// when destroyed. Native() is for the backend, and for a POSIX program that
// waits on it with others.
class Waker : public UniqueHandle<WakerKind>
{
public:
    Error Create();
    // Any thread; the waker stays signalled until Clear.
    void Signal() const noexcept;
    // Takes back the signals given so far.
    void Clear() const noexcept;
    // Blocks until signalled or timeoutMs passes (-1: no limit); true when signalled.
    bool Wait(int timeoutMs = -1) const noexcept;
};

// False for a name that never stands for the same device again once its device
// has gone: POSIX gives a pseudo-terminal's own name (/dev/pts/N) to the next
// terminal that anyone makes. A link reopens only names that can come back.
bool CanComeBack(const std::string& path);

struct ArrivalsKind {
    static NativeHandle Empty() noexcept;
    static void GiveBack(NativeHandle arrivals) noexcept;
};

// Announces new devices in the system, so that a port that went away is opened
// again as soon as it is back. Linux: inotify on the folder that holds the
// device's name (/dev, or the folder of a link there). Windows: the system's
// device-change notification for ports. Where it cannot be set up, nothing is
// announced and the caller's steady retries alone find the device.
class DeviceArrivals : public UniqueHandle<ArrivalsKind>
{
public:
    // Starts watching for the device at path; 0 when announcements will come.
    Error Watch(const std::string& path);
};

enum class ArrivalEvent { Stop, Arrival, Timeout };

// Waits until the waker is signalled (Stop), a device is announced (Arrival;
// the announcements so far are taken) or timeoutMs passes.
ArrivalEvent WaitForArrival(const DeviceArrivals& arrivals, const Waker& waker, int timeoutMs);

// Line settings the backend carries out; the link has refused every
// combination the line cannot carry (1.5 stop bits go only with five data bits,
// two stop bits only with more).
struct LineSettings {
    TBaudRate baud = br9600; // the backend refuses a rate its system lacks
    TDataBits dataBits = dbEight;
    TParityBits parity = prNone;
    TStopBits stopBits = sbOneStopBit;
    bool rtsCtsFlow = false;
    bool xonXoffOut = false;
    bool xonXoffIn = false;
};

// Write time-outs in milliseconds: a write of n bytes gives up after
// perByte * n + constant. Both 0 or more.
struct WriteTimeouts {
    int perByte = 100;
    int constant = 1000;
};

// The system's device for a port name. Windows: "COM<n>" is \\.\COM<n>, any
// other name is used as it is (devDir is not used). POSIX: "COM<n>" is
// /dev/com<n> when that name exists (a link that the administrator's udev rule
// gives a USB adapter), else the system's n-th serial port (/dev/ttyS<n-1> on
// Linux); a name starting with "/" is a path; any other name lives in /dev.
// devDir stands for /dev.
std::string DevicePath(const std::string& port);
std::string DevicePath(const std::string& port, const std::string& devDir);

// Opens the device for this process alone, with DTR and RTS lowered at once; a
// port in use is refused and keeps its lines. On failure nothing stays open; a
// port in use gives EBUSY, a node with no port behind it ENODEV.
// POSIX: a non-blocking flock and TIOCEXCL. A port with modem lines that some
// process has open or locked is refused before it is opened, since open() itself
// raises DTR and RTS; the processes of other users are out of sight for a
// non-root caller, and only a lock or TIOCEXCL of theirs stops it then.
Error OpenExclusive(const std::string& path, PortHandle& port);

// The driver's queue sizes in bytes.
Error SetQueueSizes(const PortHandle& port, int inputSize, int outputSize);

// Raw mode with the given settings, read back to check that the driver took
// them. Settings the driver did not take give InvalidSetting.
Error ApplyLineSettings(const PortHandle& port, const LineSettings& settings);

// Reads return at once with what has arrived; a write gives up after the given
// time-outs. Windows: the driver's time-outs. POSIX: nothing to set in the
// driver; the caller passes the same time-out to Write as its deadline.
Error ApplyTimeouts(const PortHandle& port, const WriteTimeouts& timeouts);

// The line events the system watches for the port from now on; the link has
// a handler only for evRxChar, whose events WaitForLine reports. Windows: the
// port's event mask, which a wait needs: with no events watched WaitForLine
// looks at the queue every few ms instead. POSIX: poll watches input and
// hang-ups whatever the mask; the other events cannot be waited for there.
Error WatchEvents(const PortHandle& port, TComEvents events);

// Raises (true) or lowers (false) DTR and RTS. A line without modem lines (a
// pseudo-terminal) counts as success.
Error SetModemLines(const PortHandle& port, bool dtr, bool rts);
// Reads the modem-status lines (0 on a line without them).
Error ModemStatus(const PortHandle& port, int& lines);

// Aborts pending transfers and discards both queues.
Error Purge(const PortHandle& port);

// True when the line has hung up (the device went away).
bool LineHungUp(const PortHandle& port);

// Bytes waiting in the input queue.
Error InputQueued(const PortHandle& port, int& count);
// Reads what has arrived, never waiting; count 0 when nothing has.
Error Read(const PortHandle& port, std::uint8_t* data, std::size_t max, std::size_t& count);
// Writes data unless the write time-out or the deadline passes first; then it
// succeeds with the short count in written. Windows: the driver's time-out ends
// the write, and a write still pending a little after the deadline is cancelled
// (20 ms after a deadline already passed).
Error Write(const PortHandle& port, const std::uint8_t* data, std::size_t size,
            std::chrono::steady_clock::time_point deadline, std::size_t& written);

enum class LineEvent { Stop, Input, HangUp, Timeout, Failed };

// Waits until the waker is signalled (Stop), input arrives (when watchInput), the
// line hangs up or timeoutMs passes (-1: no limit). A hang-up sets error; so does
// a wait that fails by itself (Failed, the line as it was: worth waiting again).
// No system wait is left pending when it returns.
// POSIX: poll on the port and the waker. Windows: an overlapped WaitCommEvent
// with the waker; where the system cannot wait for events (it gives the wait up
// as soon as it is issued) the input queue is looked at every few ms instead.
LineEvent WaitForLine(const PortHandle& port, bool watchInput, const Waker& waker, int timeoutMs,
                      Error& error);

// How a wait for line events learnt of input: through a system wait that
// reported received data, found in the queue as a wait was issued, or found by
// looking at the queue where the system could not wait (Windows).
enum class InputRoad { ThroughWait, AtIssue, ByLooking };

// Hears how the waits of every link in this process go, for tests that check
// which road the data took. Called on the watching threads: must not block nor
// call into the link.
class WaitObserver
{
public:
    virtual ~WaitObserver() = default;
    // A system wait is left pending once the queue was seen empty after its
    // issue, so input that comes later is the wait's to report (Windows; POSIX
    // tells of every poll).
    virtual void Pended() noexcept = 0;
    virtual void Input(InputRoad road) noexcept = 0;
};

namespace detail
{
inline std::atomic<WaitObserver*> waitObserver{nullptr};
}

// Installs observer for the waits from now on; nullptr takes it away. Without
// one the waits tell nobody. Change it only while no link is open.
inline void ObserveWaits(WaitObserver* observer) noexcept
{
    detail::waitObserver.store(observer, std::memory_order_release);
}

// For the backends: tell the observer, if one is installed.
inline void TellPended() noexcept
{
    if (WaitObserver* observer = detail::waitObserver.load(std::memory_order_acquire))
        observer->Pended();
}
inline void TellInput(InputRoad road) noexcept
{
    if (WaitObserver* observer = detail::waitObserver.load(std::memory_order_acquire))
        observer->Input(road);
}

} // namespace zentrik::serial
