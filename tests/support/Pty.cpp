/*
 * Gives a test a pseudo-terminal pair and reads from the master with a deadline. The constructor
 * makes the master non-blocking, so Drain returns at once and ReadWithin relies on poll to wait.
 * HangUp closes only the master; the slave stays open until destruction, for Unread and Stall.
 */
#include "Pty.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zentrik::test
{

ByteString ReadWithin(int fd, std::size_t count, std::chrono::milliseconds timeout)
{
    using namespace std::chrono;
    ByteString bytes;
    const auto deadline = steady_clock::now() + timeout;
    while (bytes.size() < count) {
        // Rounding up keeps a remaining 0.4 ms from becoming a zero poll timeout that would end
        // the loop early.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        std::uint8_t buffer[256];
        // Never asks for more than is still wanted: with count 300, the second read takes at most
        // 44 bytes.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        // A non-blocking read with nothing to take gives EAGAIN, and the loop goes back to poll
        // for the rest of the time.
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

Pty::Pty()
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty()
{
    HangUp();
    ::close(slave_);
}

void Pty::HangUp()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

void Pty::Write(const ByteString& bytes)
{
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("write to the pseudo-terminal failed");
}

ByteString Pty::ReadMaster(std::size_t count, std::chrono::milliseconds timeout)
{
    return ReadWithin(master_, count, timeout);
}

ByteString Pty::Drain()
{
    ByteString bytes;
    std::uint8_t buffer[256];
    for (;;) {
        // The master is non-blocking, so read returns -1 once nothing is left, and the loop ends
        // without waiting.
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

int Pty::Unread() const
{
    int count = 0;
    ::ioctl(slave_, FIONREAD, &count);
    return count;
}

void Pty::Stall()
{
    // The kernel moves written bytes on between its buffers for a moment after
    // a write, making room again: full means no room for a while.
    ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK);
    const std::uint8_t filler[256] = {};
    for (;;) {
        while (::write(slave_, filler, sizeof filler) > 0) {
        }
        pollfd room{slave_, POLLOUT, 0};
        if (::poll(&room, 1, 200) == 0)
            break;
    }
    ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) & ~O_NONBLOCK);
}

} // namespace zentrik::test
