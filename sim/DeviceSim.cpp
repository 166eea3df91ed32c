/*
 * Runs the simulated device on one thread, Serve, which holds m_ except while it waits on the
 * line, reads from it or writes to it. Bytes read are logged and scanned: polls schedule a reply
 * in replies_, keyed by due time, and brightness commands update brightness_. Each pass moves due
 * replies and flood bytes into outgoing_ and writes them out in chunks. Callers change state under
 * m_ and then Signal() to wake the thread; they wait on changed_, which Serve notifies after each
 * read, write or hang-up.
 */
#include "DeviceSim.h"

#include "DeviceProtocol.h"

#include <algorithm>
#include <climits>
#include <system_error>

// The simulator's portable part: the device's protocol, its queues and its thread.
// The line itself is in DeviceSimPosix.cpp and DeviceSimWin32.cpp.

namespace zentrik::sim
{

namespace
{

constexpr std::size_t ChunkSize = 4096;

// Drops the oldest entries beyond the latest limit, counting them in dropped.
template <class Deque> void KeepLatest(Deque& history, std::size_t limit, std::size_t& dropped)
{
    // Counts stay absolute: an index is dropped plus the position in history. With 10 kept and a
    // limit of 8, the 2 oldest go and dropped grows by 2.
    if (history.size() <= limit)
        return;
    const std::size_t excess = history.size() - limit;
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped += excess;
}

} // namespace

DeviceSim::DeviceSim(const DeviceSimOptions& options)
    : silent_(options.silent), delay_(options.replyDelay), ramp_(options.ramp), noise_(options.seed),
      history_(options.history)
{
    // A throwing constructor runs no destructor, so the line opened here is closed by hand if
    // anything after it fails.
    OpenLine();
    try {
        if (const serial::Error e = waker_.Create())
            throw std::system_error(e, std::system_category(), "waker");
        if (options.hangUpAfter.count() >= 0)
            hangUpAt_ = Clock::now() + options.hangUpAfter;
        // Started last, so the thread sees the waker and hangUpAt_ already set.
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
    // Wakes Serve from its wait so that it sees stop_; the join comes before CloseLine so the
    // thread is done with the line when it closes.
    Signal();
    thread_.join();
    CloseLine();
}

void DeviceSim::Signal() const
{
    waker_.Signal();
}

std::vector<ReceivedByte> DeviceSim::Received() const
{
    std::lock_guard lock(m_);
    return {received_.begin(), received_.end()};
}

std::vector<ReceivedByte> DeviceSim::Received(std::size_t first) const
{
    return ReceivedSince(first).bytes;
}

ReceivedRun DeviceSim::ReceivedSince(std::size_t first) const
{
    std::lock_guard lock(m_);
    // A start before the oldest kept byte is moved up to it. With 100 dropped and 50 kept, first
    // 80 gives first 100 and all 50 bytes; first 200 gives first 200 and no bytes.
    ReceivedRun run{std::max(first, receivedBefore_), {}};
    const std::size_t from = run.first - receivedBefore_;
    if (from < received_.size())
        run.bytes.assign(received_.begin() + static_cast<std::ptrdiff_t>(from), received_.end());
    return run;
}

std::size_t DeviceSim::ReceivedCount() const
{
    std::lock_guard lock(m_);
    return receivedBefore_ + received_.size();
}

bool DeviceSim::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, timeout, [&] { return receivedBefore_ + received_.size() >= count; });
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
    return sentBefore_ + sent_.size();
}

bool DeviceSim::WaitForSent(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, timeout, [&] { return sentBefore_ + sent_.size() >= count; });
}

Bytes DeviceSim::SentBytes(std::size_t first) const
{
    std::lock_guard lock(m_);
    // The same clamp as ReceivedSince, but the caller is not told where the returned bytes begin.
    const std::size_t from = std::max(first, sentBefore_) - sentBefore_;
    if (from >= sent_.size())
        return {};
    return {sent_.begin() + static_cast<std::ptrdiff_t>(from), sent_.end()};
}

std::size_t DeviceSim::Pending() const
{
    std::lock_guard lock(m_);
    if (hungUp_)
        return 0;
    // Queued bytes past outgoingStart_, flood bytes not yet made, and scheduled replies; nothing
    // counts after a hang-up, since nothing more is written.
    return outgoing_.size() - outgoingStart_ + floodLeft_ + replies_.size();
}

std::size_t DeviceSim::Unread() const
{
    std::lock_guard lock(m_);
    return hungUp_ ? 0 : UnreadOnLine();
}

void DeviceSim::HangUp()
{
    std::unique_lock lock(m_);
    hangUpAt_ = Clock::now();
    lock.unlock();
    Signal();
    lock.lock();
    // Blocks until Serve has closed the line, or until the simulator is stopping.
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
    // Adding MaxPosition/2 rounds to the nearest step instead of down. Step 0 gives 0 and step
    // MaxPosition gives 255, and commands outside the range are clamped to those ends.
    return static_cast<std::uint8_t>((step * 255 + MaxPosition / 2) / MaxPosition);
}

// Called with m_ held: the answer to a poll.
std::uint8_t DeviceSim::NextReading()
{
    if (ramp_)
        return rampNext_++;
    std::uniform_int_distribution<int> noise(-1, 1);
    // The clamp keeps a reading of 0 with noise -1 at 0 instead of wrapping to 255.
    return static_cast<std::uint8_t>(std::clamp(ReadingFor(brightness_) + noise(noise_), 0, 255));
}

// Called with m_ held.
void DeviceSim::OnReceived(const std::uint8_t* data, std::size_t size, Clock::time_point at)
{
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        received_.push_back({b, at});
        // Polls are logged even when silent. Polls that arrive together share a due time, which
        // the multimap allows.
        if (b == PollRequest) {
            if (!silent_)
                replies_.emplace(at + delay_, NextReading());
        } else if (b >= BrightnessCommand(MinPosition) && b <= BrightnessCommand(MaxPosition)) {
            brightness_ = b;
        }
    }
    // Trimmed once per chunk, after all its bytes are logged.
    KeepLatest(received_, history_, receivedBefore_);
}

// Called with m_ held: moves due replies and flood bytes into the outgoing queue.
void DeviceSim::FillOutgoing()
{
    const auto now = Clock::now();
    while (!replies_.empty() && replies_.begin()->first <= now) {
        outgoing_.push_back(replies_.begin()->second);
        replies_.erase(replies_.begin());
    }
    // Flood bytes are made at most one chunk at a time, and only when less than a chunk is
    // waiting. A flood of 10000 therefore goes out as 4096, 4096 and 1808, never all at once.
    if (outgoing_.size() - outgoingStart_ < ChunkSize && floodLeft_ > 0) {
        std::uniform_int_distribution<int> byte(0, 255);
        const std::size_t n = std::min(floodLeft_, ChunkSize);
        for (std::size_t i = 0; i < n; ++i)
            outgoing_.push_back(static_cast<std::uint8_t>(byte(floodRandom_)));
        floodLeft_ -= n;
    }
}

// Called with m_ held, which it lets go while writing. Writes what the line takes;
// true when bytes are left over.
bool DeviceSim::WriteOutgoing(std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        FillOutgoing();
        if (outgoingStart_ == outgoing_.size())
            return false;
        // A copy: callers may add to the queue while the line takes it.
        const auto first = outgoing_.begin() + static_cast<std::ptrdiff_t>(outgoingStart_);
        const Bytes chunk(first, first + static_cast<std::ptrdiff_t>(
                                             std::min(outgoing_.size() - outgoingStart_, ChunkSize)));
        // Unlocked so that callers are not blocked while the write waits on the line.
        lock.unlock();
        const std::size_t w = WriteLine(chunk.data(), chunk.size());
        lock.lock();
        // Returning true has Serve also wait for room on the line.
        if (w == 0)
            return true; // full: wait for room
        // Only the bytes the line took count as sent; the rest of the chunk is written again on
        // the next pass.
        sent_.insert(sent_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(w));
        KeepLatest(sent_, history_, sentBefore_);
        outgoingStart_ += w;
        changed_.notify_all();
        // Reset once drained, so outgoing_ does not grow forever behind outgoingStart_.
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
        // When bytes are left over, the wait also wakes as soon as the line has room.
        bool writing = false;
        if (!hungUp_)
            writing = WriteOutgoing(lock);

        // Sleep until the next reply or hang-up is due, or the line or a caller wakes us.
        Clock::time_point next = hungUp_ ? Clock::time_point::max() : hangUpAt_;
        if (!hungUp_ && !replies_.empty())
            next = std::min(next, replies_.begin()->first);
        int timeoutMs = -1;
        if (next != Clock::time_point::max()) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of 0 and the reply is due on
            // waking.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        // Copied because hungUp_ may only be read under m_, which is let go for the wait.
        const bool hungUp = hungUp_;
        lock.unlock();
        if (hungUp) {
            // After a hang-up the line is closed, so only a caller's signal or the timeout can
            // wake the thread.
            waker_.Wait(timeoutMs);
            waker_.Clear();
        } else {
            WaitForLine(writing, timeoutMs);
        }
        const std::size_t n = hungUp ? 0 : ReadLine(buffer, sizeof buffer);
        lock.lock();
        if (n > 0) {
            // Stamped after the read, so the time is when the bytes were taken from the line.
            OnReceived(buffer, n, Clock::now());
            changed_.notify_all();
        }
    }
}

} // namespace zentrik::sim
