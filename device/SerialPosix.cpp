// The serial link's operating-system layer on POSIX terminals: termios, ioctl,
// flock and poll. What differs between POSIX systems is in one file per system,
// behind SerialPosixSystem.h.
#include "SerialPosixSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace zentrik::serial
{

using posix::Failed;
using posix::FailedNow;

namespace
{

// Makes a call again while a signal cuts it short before it has done anything
// (EINTR): an open, a settings call or a flush cut short that way is no failure.
// Not for close, which gives the descriptor back even when it reports EINTR.
template <typename Call> int Restarting(Call call)
{
    int r;
    do
        r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

// What FailedCall names.
thread_local const char* failedCall = "";

bool NoModemLines(int error)
{
    // Pseudo-terminals answer every modem-line ioctl with ENOTTY (EINVAL on older kernels).
    return error == ENOTTY || error == EINVAL;
}

// The rates the terminal driver has (it lacks 14400 and 56000).
struct Speed {
    TBaudRate rate;
    speed_t code;
};
constexpr Speed Speeds[] = {{br110, B110},     {br300, B300},     {br600, B600},      {br1200, B1200},
                            {br2400, B2400},   {br4800, B4800},   {br9600, B9600},    {br19200, B19200},
                            {br38400, B38400}, {br57600, B57600}, {br115200, B115200}};

constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8}; // dbFive to dbEight

int SpeedOf(TBaudRate rate, speed_t& speed)
{
    for (const Speed& s : Speeds)
        if (s.rate == rate) {
            speed = s.code;
            return 0;
        }
    return EINVAL;
}

int SizeOf(TDataBits dataBits, tcflag_t& size)
{
    if (dataBits < dbFive || dataBits > dbEight)
        return EINVAL;
    size = Sizes[dataBits];
    return 0;
}

// The whole termios for the settings: raw input and output, no echo, no signals,
// no parity marking, no CR/LF translation. Reads return at once (VMIN 1, VTIME 0
// with O_NONBLOCK: an empty queue is EAGAIN, 0 bytes means hang-up).
int BuildTermios(const LineSettings& s, termios& t)
{
    speed_t speed;
    tcflag_t size;
    if (int e = SpeedOf(s.baud, speed))
        return e;
    if (int e = SizeOf(s.dataBits, size))
        return e;

    // Every field not set below is 0, those that only some systems have too
    // (0 is the standard line discipline).
    std::memset(&t, 0, sizeof t);
    t.c_iflag = 0;
    if (s.xonXoffOut)
        t.c_iflag |= IXON;
    if (s.xonXoffIn)
        t.c_iflag |= IXOFF;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // HUPCL: DTR and RTS drop when the last user closes the port.
    t.c_cflag = size | CREAD | CLOCAL | HUPCL;
    switch (s.parity) {
    case prNone:
        break;
    case prOdd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case prEven:
        t.c_cflag |= PARENB;
        break;
    case prMark:
    case prSpace:
        if (int e = posix::AddStickParity(s.parity == prMark, t.c_cflag))
            return e;
        break;
    }
    // Two stop bits; 1.5 after five data bits.
    if (s.stopBits != sbOneStopBit)
        t.c_cflag |= CSTOPB;
    if (s.rtsCtsFlow)
        t.c_cflag |= CRTSCTS;
    for (cc_t& c : t.c_cc)
        c = _POSIX_VDISABLE;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
        return EINVAL;
    return 0;
}

bool SameSettings(const termios& want, const termios& got)
{
    return want.c_iflag == got.c_iflag && want.c_oflag == got.c_oflag && want.c_cflag == got.c_cflag &&
           want.c_lflag == got.c_lflag && std::memcmp(want.c_cc, got.c_cc, sizeof want.c_cc) == 0 &&
           cfgetispeed(&want) == cfgetispeed(&got) && cfgetospeed(&want) == cfgetospeed(&got);
}

// Looks for a holder of a port without opening it: opening a terminal raises DTR
// and RTS inside open() itself (even for an opener that is then refused), so a
// held port must be refused before that.
int CheckNotHeld(const std::string& path)
{
    struct stat node;
    if (::stat(path.c_str(), &node) != 0)
        return FailedNow("stat");
    if (!S_ISCHR(node.st_mode) || posix::IsPseudoTerminal(node))
        return 0;
    return posix::HeldBySomeProcess(node) ? Failed("another holder", EBUSY) : 0;
}

} // namespace

Error posix::Failed(const char* call, Error error) noexcept
{
    failedCall = call;
    return error;
}

Error posix::FailedNow(const char* call) noexcept
{
    return Failed(call, errno);
}

const char* FailedCall() noexcept
{
    return failedCall;
}

std::string ErrorName(Error error)
{
    if (const char* name = posix::ErrnoName(error))
        return name;
    return "errno " + std::to_string(error);
}

bool IsOutage(Error error) noexcept
{
    return error == EIO || error == ENODEV || error == ENXIO;
}

const Error InvalidSetting = EINVAL;
const Error NotOpen = EBADF;
const Error TimedOut = ETIMEDOUT;

NativeHandle PortKind::Empty() noexcept
{
    return -1;
}

void PortKind::GiveBack(NativeHandle port, bool hungUp) noexcept
{
    // TIOCEXCL outlives the descriptor: clear it so the next user gets in.
    if (!hungUp)
        ::ioctl(port, TIOCNXCL);
    ::flock(port, LOCK_UN);
    ::close(port);
}

NativeHandle WakerKind::Empty() noexcept
{
    return -1;
}

void WakerKind::GiveBack(NativeHandle waker) noexcept
{
    ::close(waker);
}

bool Waker::Wait(int timeoutMs) const noexcept
{
    pollfd p{Native(), POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return r > 0;
}

std::string DevicePath(const std::string& port)
{
    return DevicePath(port, "/dev");
}

std::string DevicePath(const std::string& port, const std::string& devDir)
{
    if (!port.empty() && port.front() == '/')
        return port;
    if (port.size() > 3 && port.size() <= 8 && port.compare(0, 3, "COM") == 0 &&
        port.find_first_not_of("0123456789", 3) == std::string::npos) {
        const unsigned long n = std::stoul(port.substr(3));
        if (n >= 1) {
            // The administrator's name for the port wins, even while it dangles (the
            // adapter unplugged): then the open fails rather than reaching another port.
            const std::string alias = devDir + "/com" + std::to_string(n);
            struct stat st;
            if (::lstat(alias.c_str(), &st) == 0)
                return alias;
            return devDir + "/" + posix::NumberedPortName(n);
        }
    }
    return devDir + "/" + port;
}

Error OpenExclusive(const std::string& path, PortHandle& port)
{
    port = PortHandle();
    failedCall = "";
    if (Error e = CheckNotHeld(path))
        return e;
    const int f =
        Restarting([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (f < 0) {
        // A node with no device behind it: no such port.
        return Failed("open", errno == EIO ? ENODEV : errno);
    }
    // Root's open passes another program's TIOCEXCL: look for it, and leave a
    // port held that way exactly as it is.
    if (Error e = posix::RefuseExclusiveHolder(f)) {
        ::close(f);
        return e;
    }
    // Root bypasses TIOCEXCL; flock holds for everyone. This also refuses a holder
    // that came between the check and the open (its lines were raised by the open:
    // the way they were before cannot be known) and holders of pseudo-terminals.
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(f);
        return Failed("flock", e == EWOULDBLOCK ? EBUSY : e);
    }
    PortHandle opened(f);
    // The open itself raised DTR and RTS; the device must see them low at once.
    // A serial node whose UART is missing opens, but answers every call with EIO.
    Error e = SetModemLines(opened, false, false);
    if (e == EIO)
        e = ENODEV;
    if (e == 0 && ::ioctl(f, TIOCEXCL) != 0)
        e = FailedNow("ioctl(TIOCEXCL)");
    if (e != 0) {
        opened.Release(true); // this open never set TIOCEXCL: leave it as it was
        return e;
    }
    port = std::move(opened);
    return 0;
}

Error SetQueueSizes(const PortHandle&, int inputSize, int outputSize)
{
    // The terminal driver keeps queues of its own size; only nonsense is refused.
    return inputSize > 0 && outputSize > 0 ? 0 : EINVAL;
}

Error ApplyLineSettings(const PortHandle& port, const LineSettings& settings)
{
    termios want;
    if (Error e = BuildTermios(settings, want))
        return Failed("", e);
    if (Restarting([&] { return ::tcsetattr(port.Native(), TCSANOW, &want); }) != 0)
        return FailedNow("tcsetattr");
    termios got;
    if (Restarting([&] { return ::tcgetattr(port.Native(), &got); }) != 0)
        return FailedNow("tcgetattr");
    return SameSettings(want, got) ? 0 : Failed("tcgetattr", EINVAL);
}

Error ApplyTimeouts(const PortHandle&, const WriteTimeouts& timeouts)
{
    // The descriptor is non-blocking (reads return at once) and Write waits in
    // poll up to its deadline, which the caller computes from the same time-outs:
    // nothing to set in the driver.
    return timeouts.perByte >= 0 && timeouts.constant >= 0 ? 0 : EINVAL;
}

Error WatchEvents(const PortHandle&, TComEvents)
{
    // poll watches input and hang-ups for every descriptor; the terminal driver
    // has no events of its own to arm.
    return 0;
}

Error SetModemLines(const PortHandle& port, bool dtr, bool rts)
{
    const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    const int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (off != 0 && ::ioctl(port.Native(), TIOCMBIC, &off) != 0 && !NoModemLines(errno))
        return FailedNow("ioctl(TIOCMBIC)");
    if (on != 0 && ::ioctl(port.Native(), TIOCMBIS, &on) != 0 && !NoModemLines(errno))
        return FailedNow("ioctl(TIOCMBIS)");
    return 0;
}

Error ModemStatus(const PortHandle& port, int& lines)
{
    lines = 0;
    if (::ioctl(port.Native(), TIOCMGET, &lines) != 0) {
        lines = 0;
        return NoModemLines(errno) ? 0 : FailedNow("ioctl(TIOCMGET)");
    }
    return 0;
}

Error Purge(const PortHandle& port)
{
    return Restarting([&] { return ::tcflush(port.Native(), TCIOFLUSH); }) == 0 ? 0 : FailedNow("tcflush");
}

bool LineHungUp(const PortHandle& port)
{
    pollfd p{port.Native(), 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

Error InputQueued(const PortHandle& port, int& count)
{
    count = 0;
    return ::ioctl(port.Native(), FIONREAD, &count) == 0 ? 0 : FailedNow("ioctl(FIONREAD)");
}

Error Read(const PortHandle& port, std::uint8_t* data, std::size_t max, std::size_t& count)
{
    count = 0;
    if (max == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(port.Native(), data, max);
        if (n > 0) {
            count = static_cast<std::size_t>(n);
            return 0;
        }
        if (n == 0)
            return Failed("read", EIO); // VMIN 1 on a non-blocking descriptor: 0 bytes only after a hang-up
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : FailedNow("read");
    }
}

Error Write(const PortHandle& port, const std::uint8_t* data, std::size_t size,
            std::chrono::steady_clock::time_point deadline, std::size_t& written)
{
    using namespace std::chrono;
    const int fd = port.Native();
    written = 0;
    // Past the deadline the line still gets one look without waiting: a write
    // refused for want of room that is there again at once has not timed out.
    bool lookedPastDeadline = false;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return Failed("write", EIO);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return FailedNow("write");
        for (;;) {
            const auto left = deadline - steady_clock::now();
            if (left <= steady_clock::duration::zero()) {
                if (lookedPastDeadline)
                    return 0; // cut short by the write time-out: the short count is the answer
                lookedPastDeadline = true;
            }
            // Round up so the wait never ends just short of the deadline.
            const auto ms = std::max<long long>(0, ceil<milliseconds>(left).count());
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, static_cast<int>(ms));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return FailedNow("poll");
            if (r == 0)
                continue;
            if (p.revents & POLLNVAL)
                return Failed("poll", EBADF);
            if (p.revents & (POLLERR | POLLHUP))
                return Failed("poll", EIO);
            break; // room again
        }
    }
    return 0;
}

LineEvent WaitForLine(const PortHandle& port, bool watchInput, const Waker& waker, int timeoutMs,
                      Error& error)
{
    error = 0;
    pollfd p[2] = {{waker.Native(), POLLIN, 0},
                   {port.Native(), static_cast<short>(watchInput ? POLLIN : 0), 0}};
    for (;;) {
        TellPended();
        const int r = ::poll(p, 2, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            // Out of memory for the wait, say: the line itself may be fine.
            error = FailedNow("poll");
            return LineEvent::Failed;
        }
        if (r == 0)
            return LineEvent::Timeout;
        if (p[0].revents != 0)
            return LineEvent::Stop;
        if (p[1].revents & POLLNVAL) {
            error = Failed("poll", EBADF);
            return LineEvent::HangUp;
        }
        // After a hang-up the kernel discards queued input and reports POLLHUP for
        // ever, so a hang-up wins over input.
        if (p[1].revents & (POLLERR | POLLHUP)) {
            error = Failed("poll", EIO);
            return LineEvent::HangUp;
        }
        TellInput(InputRoad::ThroughWait);
        return LineEvent::Input;
    }
}

NativeHandle ArrivalsKind::Empty() noexcept
{
    return -1;
}

void ArrivalsKind::GiveBack(NativeHandle arrivals) noexcept
{
    ::close(arrivals);
}

ArrivalEvent WaitForArrival(const DeviceArrivals& arrivals, const Waker& waker, int timeoutMs)
{
    pollfd p[2] = {{waker.Native(), POLLIN, 0}, {arrivals.Native(), POLLIN, 0}};
    int r;
    while ((r = ::poll(p, 2, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (r < 0) // out of memory for the wait, say: wait on the waker alone
        return waker.Wait(timeoutMs) ? ArrivalEvent::Stop : ArrivalEvent::Timeout;
    if (r == 0)
        return ArrivalEvent::Timeout;
    if (p[0].revents != 0)
        return ArrivalEvent::Stop;
    // Take every announcement so far: one try answers them all.
    posix::TakeArrivals(arrivals.Native());
    return ArrivalEvent::Arrival;
}

} // namespace zentrik::serial
