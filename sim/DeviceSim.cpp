#include "DeviceSim.h"

#include "DeviceProtocol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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

constexpr std::size_t ChunkSize = 4096;

} // namespace

DeviceSim::DeviceSim(const DeviceSimOptions& options)
    : silent_(options.silent), delay_(options.replyDelay), ramp_(options.ramp), noise_(options.seed)
{
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        ThrowErrno("openpty");
    try {
        char name[128];
        if (int e = ::ptsname_r(master_, name, sizeof name)) {
            errno = e;
            ThrowErrno("ptsname_r");
        }
        slavePath_ = name;
        for (int fd : {master_, slave_})
            if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
                ThrowErrno("fcntl");
        if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0)
            ThrowErrno("fcntl");
        // Settings made through the master apply to the terminal the link opens: raw
        // from the start, so nothing echoes back before the link sets its own.
        MakeRaw(master_);
        if (int e = waker_.Create()) {
            errno = e;
            ThrowErrno("waker");
        }
        if (options.hangUpAfter.count() >= 0)
            hangUpAt_ = Clock::now() + options.hangUpAfter;
        thread_ = std::thread(&DeviceSim::Serve, this);
    } catch (...) {
        CloseLine();
        throw;
    }
}

DeviceSim::~DeviceSim()
{
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    Signal();
    thread_.join();
    CloseLine();
}

void DeviceSim::CloseLine()
{
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
}

void DeviceSim::Signal() const
{
    waker_.Signal();
}

std::vector<ReceivedByte> DeviceSim::Received() const
{
    std::lock_guard lock(m_);
    return received_;
}

std::vector<ReceivedByte> DeviceSim::Received(std::size_t first) const
{
    std::lock_guard lock(m_);
    if (first >= received_.size())
        return {};
    return {received_.begin() + static_cast<std::ptrdiff_t>(first), received_.end()};
}

std::size_t DeviceSim::ReceivedCount() const
{
    std::lock_guard lock(m_);
    return received_.size();
}

bool DeviceSim::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void DeviceSim::Send(const Bytes& bytes)
{
    {
        std::lock_guard lock(m_);
        outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
    }
    Signal();
}

void DeviceSim::Flood(std::size_t count, unsigned seed)
{
    {
        std::lock_guard lock(m_);
        floodRandom_.seed(seed);
        floodLeft_ += count;
    }
    Signal();
}

std::size_t DeviceSim::SentCount() const
{
    std::lock_guard lock(m_);
    return sent_.size();
}

bool DeviceSim::WaitForSent(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
}

Bytes DeviceSim::SentBytes(std::size_t first) const
{
    std::lock_guard lock(m_);
    if (first >= sent_.size())
        return {};
    return {sent_.begin() + static_cast<std::ptrdiff_t>(first), sent_.end()};
}

std::size_t DeviceSim::Pending() const
{
    std::lock_guard lock(m_);
    if (hungUp_)
        return 0;
    return outgoing_.size() - outgoingStart_ + floodLeft_ + replies_.size();
}

std::size_t DeviceSim::Unread() const
{
    std::lock_guard lock(m_);
    int count = 0;
    // The input queue belongs to the terminal, so the simulator's own slave
    // descriptor sees what the link has not read.
    if (hungUp_ || ::ioctl(slave_, FIONREAD, &count) != 0)
        return 0;
    return static_cast<std::size_t>(count);
}

void DeviceSim::HangUp()
{
    std::unique_lock lock(m_);
    hangUpAt_ = Clock::now();
    lock.unlock();
    Signal();
    lock.lock();
    changed_.wait(lock, [&] { return hungUp_ || stop_; });
}

void DeviceSim::HangUpAfter(std::chrono::milliseconds delay)
{
    {
        std::lock_guard lock(m_);
        hangUpAt_ = Clock::now() + delay;
    }
    Signal();
}

bool DeviceSim::HungUp() const
{
    std::lock_guard lock(m_);
    return hungUp_;
}

void DeviceSim::SetSilent(bool silent)
{
    std::lock_guard lock(m_);
    silent_ = silent;
}

void DeviceSim::SetDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_);
    delay_ = delay;
}

void DeviceSim::SetRamp(bool ramp)
{
    std::lock_guard lock(m_);
    ramp_ = ramp;
}

int DeviceSim::Brightness() const
{
    std::lock_guard lock(m_);
    return brightness_;
}

std::uint8_t DeviceSim::ReadingFor(int command)
{
    const int step = std::clamp(command - BrightnessCommand(MinPosition), 0, MaxPosition);
    return static_cast<std::uint8_t>((step * 255 + MaxPosition / 2) / MaxPosition);
}

termios DeviceSim::SlaveSettings() const
{
    std::lock_guard lock(m_);
    termios t{};
    if (hungUp_) {
        errno = EIO;
        ThrowErrno("tcgetattr");
    }
    if (::tcgetattr(slave_, &t) != 0)
        ThrowErrno("tcgetattr");
    return t;
}

// Called with m_ held: the answer to a poll.
std::uint8_t DeviceSim::NextReading()
{
    if (ramp_)
        return rampNext_++;
    std::uniform_int_distribution<int> noise(-1, 1);
    return static_cast<std::uint8_t>(std::clamp(ReadingFor(brightness_) + noise(noise_), 0, 255));
}

// Called with m_ held.
void DeviceSim::OnReceived(const std::uint8_t* data, std::size_t size, Clock::time_point at)
{
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        received_.push_back({b, at});
        if (b == PollRequest) {
            if (!silent_)
                replies_.emplace(at + delay_, NextReading());
        } else if (b >= BrightnessCommand(MinPosition) && b <= BrightnessCommand(MaxPosition)) {
            brightness_ = b;
        }
    }
}

// Called with m_ held: moves due replies and flood bytes into the outgoing queue.
void DeviceSim::FillOutgoing()
{
    const auto now = Clock::now();
    while (!replies_.empty() && replies_.begin()->first <= now) {
        outgoing_.push_back(replies_.begin()->second);
        replies_.erase(replies_.begin());
    }
    if (outgoing_.size() - outgoingStart_ < ChunkSize && floodLeft_ > 0) {
        std::uniform_int_distribution<int> byte(0, 255);
        const std::size_t n = std::min(floodLeft_, ChunkSize);
        for (std::size_t i = 0; i < n; ++i)
            outgoing_.push_back(static_cast<std::uint8_t>(byte(floodRandom_)));
        floodLeft_ -= n;
    }
}

// Called with m_ held. Writes what the line takes; true when bytes are left over.
bool DeviceSim::WriteOutgoing()
{
    for (;;) {
        FillOutgoing();
        if (outgoingStart_ == outgoing_.size())
            return false;
        const std::size_t n = std::min(outgoing_.size() - outgoingStart_, ChunkSize);
        const ssize_t w = ::write(master_, outgoing_.data() + outgoingStart_, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return true; // full (EAGAIN): wait for room
        const auto first = outgoing_.begin() + static_cast<std::ptrdiff_t>(outgoingStart_);
        sent_.insert(sent_.end(), first, first + w);
        outgoingStart_ += static_cast<std::size_t>(w);
        changed_.notify_all();
        if (outgoingStart_ == outgoing_.size()) {
            outgoing_.clear();
            outgoingStart_ = 0;
        }
    }
}

void DeviceSim::Serve()
{
    std::uint8_t buffer[ChunkSize];
    std::unique_lock lock(m_);
    for (;;) {
        if (stop_)
            return;
        const auto now = Clock::now();
        if (!hungUp_ && hangUpAt_ <= now) {
            CloseLine();
            hungUp_ = true;
            changed_.notify_all();
        }
        bool waiting = false;
        if (!hungUp_)
            waiting = WriteOutgoing();

        // Sleep until the next reply or hang-up is due, or the line or a caller wakes us.
        Clock::time_point next = hungUp_ ? Clock::time_point::max() : hangUpAt_;
        if (!hungUp_ && !replies_.empty())
            next = std::min(next, replies_.begin()->first);
        int timeoutMs = -1;
        if (next != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        pollfd p[2] = {{waker_.Native(), POLLIN, 0},
                       {master_, static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0}};
        const int nfds = hungUp_ ? 1 : 2;
        lock.unlock();
        const int r = ::poll(p, static_cast<nfds_t>(nfds), timeoutMs);
        if (r > 0 && (p[0].revents & POLLIN))
            waker_.Clear();
        lock.lock();
        if (r <= 0 || hungUp_ || !(p[1].revents & POLLIN))
            continue;
        // The simulator keeps a slave open, so the master never reads end-of-file here.
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            OnReceived(buffer, static_cast<std::size_t>(n), Clock::now());
            changed_.notify_all();
        }
    }
}

} // namespace zentrik::sim
