// The simulated device's line on POSIX: the master of a pseudo-terminal.
#include "DeviceSim.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zentrik::sim
{

namespace
{

[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        ThrowErrno("tcgetattr");
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK);
    t.c_cflag &= ~(CRTSCTS | PARENB | CSTOPB);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        ThrowErrno("tcsetattr");
}

} // namespace

void DeviceSim::OpenLine()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        ThrowErrno("openpty");
    device_ = master;
    held_ = slave;
    lineOpen_ = true;
    try {
        char name[128];
        if (int e = ::ptsname_r(master, name, sizeof name)) {
            errno = e;
            ThrowErrno("ptsname_r");
        }
        slavePath_ = name;
        for (int fd : {master, slave})
            if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
                ThrowErrno("fcntl");
        if (::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
            ThrowErrno("fcntl");
        // Settings made through the master apply to the terminal the link opens: raw
        // from the start, so nothing echoes back before the link sets its own.
        MakeRaw(master);
    } catch (...) {
        CloseLine();
        throw;
    }
}

void DeviceSim::CloseLine()
{
    if (!lineOpen_)
        return;
    ::close(device_);
    ::close(held_);
    lineOpen_ = false;
}

std::size_t DeviceSim::WriteLine(const std::uint8_t* data, std::size_t size)
{
    for (;;) {
        const ssize_t w = ::write(device_, data, size);
        if (w < 0 && errno == EINTR)
            continue;
        return w > 0 ? static_cast<std::size_t>(w) : 0; // EAGAIN: full
    }
}

std::size_t DeviceSim::ReadLine(std::uint8_t* data, std::size_t size)
{
    // The simulator keeps the terminal open, so the master never reads end-of-file here.
    const ssize_t n = ::read(device_, data, size);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void DeviceSim::WaitForLine(bool writing, int timeoutMs)
{
    pollfd p[2] = {{waker_.Native(), POLLIN, 0},
                   {device_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0}};
    if (::poll(p, 2, timeoutMs) > 0 && (p[0].revents & POLLIN))
        waker_.Clear();
}

std::size_t DeviceSim::UnreadOnLine() const
{
    // The input queue belongs to the terminal, so the simulator's own descriptor of
    // it sees what the link has not read.
    int count = 0;
    if (::ioctl(held_, FIONREAD, &count) != 0)
        return 0;
    return static_cast<std::size_t>(count);
}

termios DeviceSim::SlaveSettings() const
{
    std::lock_guard lock(m_);
    termios t{};
    if (hungUp_) {
        errno = EIO;
        ThrowErrno("tcgetattr");
    }
    if (::tcgetattr(held_, &t) != 0)
        ThrowErrno("tcgetattr");
    return t;
}

} // namespace zentrik::sim
