// The device's end of the line for the link tests built for Windows: the far side
// of a null-modem pair (tests/windows/com-pair under Wine), reached on COM2 while
// the link under test opens COM1. It has the members of the POSIX simulator that
// the shared link tests use, so those tests run here unchanged. It only sends
// what it is told and records what it receives: it never answers polls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
    bool silent = true; // this end never answers polls
};

class DeviceSim
{
public:
    // Opens COM2 and starts serving; throws std::system_error.
    explicit DeviceSim(const DeviceSimOptions& options = {});
    ~DeviceSim();
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;

    // The port that the link opens.
    const std::string& SlavePath() const { return linkPort_; }

    std::vector<ReceivedByte> Received() const;
    std::size_t ReceivedCount() const;
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;

    void Send(const Bytes& bytes);
    // Sends count random bytes from the given seed, as fast as the line takes them.
    void Flood(std::size_t count, unsigned seed);
    // Writes that the line took so far.
    std::size_t SentCount() const;

    // Unplugs: closes this end, so the link's end hangs up. Returns once a fresh
    // pair of terminals has taken the place of the unplugged one.
    void HangUp();
    bool HungUp() const;

private:
    void Serve();

    std::string linkPort_ = "COM1";
    void* handle_ = nullptr;
    void* wake_ = nullptr;
    long generation_ = -1; // of the pair of terminals this end was opened on
    std::thread thread_;

    mutable std::mutex m_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool hungUp_ = false;
    Bytes outgoing_;
    std::mt19937 floodRandom_;
    std::size_t floodLeft_ = 0;
    std::size_t sent_ = 0;
    std::vector<ReceivedByte> received_;
};

} // namespace zentrik::sim
