#include "SerialPosix.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zentrik::serial
{

namespace
{

bool NoModemLines(int error)
{
    // Pseudo-terminals answer every modem-line ioctl with ENOTTY (EINVAL on older kernels).
    return error == ENOTTY || error == EINVAL;
}

int SpeedOf(int baud, speed_t& speed)
{
    switch (baud) {
    case 110:
        speed = B110;
        return 0;
    case 300:
        speed = B300;
        return 0;
    case 600:
        speed = B600;
        return 0;
    case 1200:
        speed = B1200;
        return 0;
    case 2400:
        speed = B2400;
        return 0;
    case 4800:
        speed = B4800;
        return 0;
    case 9600:
        speed = B9600;
        return 0;
    case 19200:
        speed = B19200;
        return 0;
    case 38400:
        speed = B38400;
        return 0;
    case 57600:
        speed = B57600;
        return 0;
    case 115200:
        speed = B115200;
        return 0;
    }
    return EINVAL;
}

int SizeOf(int dataBits, tcflag_t& size)
{
    switch (dataBits) {
    case 5:
        size = CS5;
        return 0;
    case 6:
        size = CS6;
        return 0;
    case 7:
        size = CS7;
        return 0;
    case 8:
        size = CS8;
        return 0;
    }
    return EINVAL;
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

    std::memset(&t, 0, sizeof t);
    t.c_iflag = 0;
    if (s.parity != Parity::None && s.parityCheck)
        t.c_iflag |= INPCK;
    if (s.xonXoffOut)
        t.c_iflag |= IXON;
    if (s.xonXoffIn)
        t.c_iflag |= IXOFF;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // HUPCL: DTR and RTS drop when the last user closes the port.
    t.c_cflag = size | CREAD | CLOCAL | HUPCL;
    switch (s.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        t.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (s.twoStopBits)
        t.c_cflag |= CSTOPB;
    if (s.rtsCtsFlow)
        t.c_cflag |= CRTSCTS;
    t.c_line = 0; // N_TTY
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

} // namespace

std::string DevicePath(const std::string& port)
{
    if (!port.empty() && port.front() == '/')
        return port;
    if (port.size() > 3 && port.size() <= 8 && port.compare(0, 3, "COM") == 0 &&
        port.find_first_not_of("0123456789", 3) == std::string::npos) {
        const unsigned long n = std::stoul(port.substr(3));
        if (n >= 1)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    return "/dev/" + port;
}

int OpenExclusive(const std::string& path, int& fd)
{
    fd = -1;
    const int f = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        return errno;
    // The lock comes before touching the lines, so a port another program holds
    // keeps its DTR and RTS. Root bypasses TIOCEXCL; flock holds for everyone.
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(f);
        return e == EWOULDBLOCK ? EBUSY : e;
    }
    // The open itself raised DTR and RTS; the device must see them low at once.
    if (int e = SetModemLines(f, false, false)) {
        ::flock(f, LOCK_UN);
        ::close(f);
        return e;
    }
    if (::ioctl(f, TIOCEXCL) != 0) {
        const int e = errno;
        ::flock(f, LOCK_UN);
        ::close(f);
        return e;
    }
    fd = f;
    return 0;
}

int SetQueueSizes(int, int input, int output)
{
    return input > 0 && output > 0 ? 0 : EINVAL;
}

int ApplyTimeouts(int, const Timeouts& t)
{
    const bool readAtOnce = t.readInterval == -1 && t.readTotalMultiplier == 0 && t.readTotalConstant == 0;
    return readAtOnce && t.writeTotalMultiplier >= 0 && t.writeTotalConstant >= 0 ? 0 : EINVAL;
}

int WatchEvents(int, unsigned)
{
    return 0;
}

int ApplyLineSettings(int fd, const LineSettings& settings)
{
    termios want;
    if (int e = BuildTermios(settings, want))
        return e;
    if (::tcsetattr(fd, TCSANOW, &want) != 0)
        return errno;
    termios got;
    if (::tcgetattr(fd, &got) != 0)
        return errno;
    return SameSettings(want, got) ? 0 : EINVAL;
}

int SetModemLines(int fd, bool dtr, bool rts)
{
    const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    const int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (off != 0 && ::ioctl(fd, TIOCMBIC, &off) != 0 && !NoModemLines(errno))
        return errno;
    if (on != 0 && ::ioctl(fd, TIOCMBIS, &on) != 0 && !NoModemLines(errno))
        return errno;
    return 0;
}

int ModemStatus(int fd, int& lines)
{
    lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0) {
        lines = 0;
        return NoModemLines(errno) ? 0 : errno;
    }
    return 0;
}

int Purge(int fd)
{
    return ::tcflush(fd, TCIOFLUSH) == 0 ? 0 : errno;
}

void Release(int fd, bool hungUp)
{
    if (fd < 0)
        return;
    if (!hungUp)
        ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

bool LineHungUp(int fd)
{
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int InputQueued(int fd, int& count)
{
    count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? 0 : errno;
}

int ReadAvailable(int fd, std::uint8_t* data, std::size_t max, std::size_t& count)
{
    count = 0;
    if (max == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(fd, data, max);
        if (n > 0) {
            count = static_cast<std::size_t>(n);
            return 0;
        }
        if (n == 0)
            return EIO; // VMIN 1 on a non-blocking descriptor: 0 bytes only after a hang-up
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : errno;
    }
}

int WriteUntil(int fd, const std::uint8_t* data, std::size_t size,
               std::chrono::steady_clock::time_point deadline, std::size_t& written)
{
    using namespace std::chrono;
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return EIO;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return errno;
        for (;;) {
            const auto left = deadline - steady_clock::now();
            if (left <= steady_clock::duration::zero())
                return ETIMEDOUT;
            // Round up so the wait never ends just short of the deadline.
            const auto ms = ceil<milliseconds>(left).count();
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, static_cast<int>(ms));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return errno;
            if (r == 0)
                continue;
            if (p.revents & POLLNVAL)
                return EBADF;
            if (p.revents & (POLLERR | POLLHUP))
                return EIO;
            break; // room again
        }
    }
    return 0;
}

int CreateWaker(int& fd)
{
    fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? errno : 0;
}

void SignalWaker(int fd)
{
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CloseWaker(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

LineEvent WaitForLine(int fd, bool watchInput, int wakeFd, int timeoutMs, int& error)
{
    error = 0;
    pollfd p[2] = {{wakeFd, POLLIN, 0}, {fd, static_cast<short>(watchInput ? POLLIN : 0), 0}};
    for (;;) {
        const int r = ::poll(p, fd >= 0 ? 2 : 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            error = errno;
            return LineEvent::HangUp;
        }
        if (r == 0)
            return LineEvent::Timeout;
        if (p[0].revents != 0)
            return LineEvent::Stop;
        if (p[1].revents & POLLNVAL) {
            error = EBADF;
            return LineEvent::HangUp;
        }
        // After a hang-up the kernel discards queued input and reports POLLHUP for
        // ever, so a hang-up wins over input.
        if (p[1].revents & (POLLERR | POLLHUP)) {
            error = EIO;
            return LineEvent::HangUp;
        }
        return LineEvent::Input;
    }
}

} // namespace zentrik::serial
