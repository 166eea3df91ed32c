// The simulated device: the far end of a line that speaks the device's byte
// protocol. The link under test opens SlavePath(). It runs a thread of its own;
// every member function is thread-safe.
//
// The line is the system's own (one backend file per system):
// - POSIX (DeviceSimPosix.cpp): a pseudo-terminal; the simulator holds the master
//   and the link opens the terminal, e.g. "/dev/pts/3".
// - Windows (DeviceSimWin32.cpp): COM2 of a null-modem pair, whose other end COM1
//   the link opens (under Wine, tests/windows/com-pair joins the two).
//
// The device keeps the last brightness command (17..250, 17 at start) and answers
// each poll byte 2 with one reading byte that follows the brightness:
// (command - 17) * 255 / 233, with noise of at most one step. In the ramp mode
// it answers with a reading one above the last instead (0, 1, ..., 255, 0, ...),
// so that every poll brings a new text, as a noisy or moving signal does.
#pragma once

#include "Serial.h"

#if !defined(_WIN32)
#include <termios.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zentrik::sim
{

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct ReceivedByte {
    std::uint8_t value;
    Clock::time_point at;
};

struct DeviceSimOptions {
    bool silent = false;                       // read and log, never answer polls
    std::chrono::milliseconds replyDelay{0};   // from a poll to its answer
    unsigned seed = 1;                         // noise of the readings
    std::chrono::milliseconds hangUpAfter{-1}; // close the line after this long; negative: never
    bool ramp = false;                         // a new reading on every poll
    // How many of the latest received and of the latest sent bytes are kept for
    // Received() and SentBytes(); the counts go on counting every byte.
    std::size_t history = std::numeric_limits<std::size_t>::max();
};

// Received bytes from the index of the first of them on.
struct ReceivedRun {
    std::size_t first = 0;
    std::vector<ReceivedByte> bytes;
};

class DeviceSim
{
public:
    // Opens the line and starts serving; throws std::system_error.
    explicit DeviceSim(const DeviceSimOptions& options = {});
    ~DeviceSim(); // stops the thread and closes the line
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;

    // The port that the link opens, e.g. "/dev/pts/3" or "COM1".
    const std::string& SlavePath() const { return slavePath_; }

    // Every byte received so far and kept (see DeviceSimOptions::history), in
    // order, with the time it was read.
    std::vector<ReceivedByte> Received() const;
    // The bytes received from index first on (empty when first is past the end).
    std::vector<ReceivedByte> Received(std::size_t first) const;
    // The same, from the oldest byte kept when that came after index first.
    ReceivedRun ReceivedSince(std::size_t first) const;
    // Bytes received so far, kept or not.
    std::size_t ReceivedCount() const;
    // True once at least count bytes have been received; false after the timeout.
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;

    // Queues bytes to send; they go out in order after what is already queued.
    void Send(const Bytes& bytes);
    // Queues count random bytes (0..255) from the given seed, sent as fast as the line takes them.
    void Flood(std::size_t count, unsigned seed);
    // Bytes written to the line so far, kept or not.
    std::size_t SentCount() const;
    bool WaitForSent(std::size_t count, std::chrono::milliseconds timeout) const;
    // Every byte written to the line and kept, in order, from index first on.
    Bytes SentBytes(std::size_t first = 0) const;
    // Bytes still to be written: queued, flooding, or answers not yet due.
    std::size_t Pending() const;
    // Bytes written that the far end has not read yet (0 after a hang-up). Bytes
    // just written may take a moment to be counted here. On Windows: what the
    // device's own port still holds to send.
    std::size_t Unread() const;

    // Unplugs: closes the device's end, so the link sees a hang-up. Returns once
    // done (on Windows, once a fresh pair has taken the unplugged one's place).
    void HangUp();
    void HangUpAfter(std::chrono::milliseconds delay);
    bool HungUp() const;

    void SetSilent(bool silent);
    void SetDelay(std::chrono::milliseconds delay);
    void SetRamp(bool ramp);

    // Last brightness command byte received (17 at start).
    int Brightness() const;
    // The reading the device gives for a brightness command, before noise.
    static std::uint8_t ReadingFor(int command);

#if !defined(_WIN32)
    // The line settings now in force on the terminal (tcgetattr through the
    // simulator's own slave descriptor); throws std::system_error after a hang-up.
    termios SlaveSettings() const;
#endif

private:
    void Serve();
    void Signal() const;
    std::uint8_t NextReading();
    void OnReceived(const std::uint8_t* data, std::size_t size, Clock::time_point at);
    void FillOutgoing();
    bool WriteOutgoing(std::unique_lock<std::mutex>& lock);

    // The line, one implementation per system.
    // Opens the device's end and sets slavePath_; throws std::system_error.
    void OpenLine();
    // Closes the device's end (the link sees a hang-up); nothing when closed.
    void CloseLine();
    // Writes what the line takes now; 0 when it is full.
    std::size_t WriteLine(const std::uint8_t* data, std::size_t size);
    // Reads what has arrived, up to size bytes; 0 when nothing has.
    std::size_t ReadLine(std::uint8_t* data, std::size_t size);
    // Waits until bytes may have arrived, the line takes bytes (when writing),
    // a caller signals, or timeoutMs (-1: no limit) passes.
    void WaitForLine(bool writing, int timeoutMs);
    std::size_t UnreadOnLine() const;

    std::string slavePath_;
    // The device's end: the master (POSIX) or COM2 (Windows).
    serial::NativeHandle device_{};
    // POSIX: the terminal, kept open so that the link's close does not hang up the master.
    serial::NativeHandle held_{};
    // Windows: the pair of terminals that COM1 and COM2 led to when COM2 was opened.
    long pairGeneration_ = -1;
    bool lineOpen_ = false;
    serial::Waker waker_;
    std::thread thread_;

    mutable std::mutex m_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool hungUp_ = false;
    bool silent_;
    std::chrono::milliseconds delay_;
    bool ramp_;
    std::uint8_t rampNext_ = 0;
    Clock::time_point hangUpAt_ = Clock::time_point::max();
    int brightness_ = 17;
    std::mt19937 noise_;
    std::mt19937 floodRandom_;
    std::size_t floodLeft_ = 0;
    std::multimap<Clock::time_point, std::uint8_t> replies_;
    Bytes outgoing_;
    std::size_t outgoingStart_ = 0;
    const std::size_t history_;
    std::deque<ReceivedByte> received_;
    std::size_t receivedBefore_ = 0; // received bytes no longer kept
    std::deque<std::uint8_t> sent_;
    std::size_t sentBefore_ = 0; // sent bytes no longer kept
};

} // namespace zentrik::sim
