// The host's side of the guest tests: a scratch directory, the device at the far
// end of an emulated serial port, and why the guests cannot run here.
#pragma once

#include "QemuGuest.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrik::vm
{

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The far end of an emulated serial port (a UART or a USB adapter): a thread that
// answers each byte read with what answer() returns (nothing for -1) and notes
// when each byte came.
class Device
{
public:
    using Answer = std::function<int(std::uint8_t)>;
    Device(const std::string& path, Answer answer) : listener_(path), answer_(std::move(answer)) {}
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    const std::string& Path() const { return listener_.Path(); }
    // After QEMU has started: accepts its connection and serves it.
    void Serve();
    struct Byte {
        std::uint8_t value;
        std::chrono::steady_clock::time_point at;
        double wall; // seconds since the epoch, the clock of QEMU's trace
    };
    std::vector<Byte> Received();
    // Writes a byte of its own at once, unasked; false before QEMU connected.
    bool Send(std::uint8_t byte);

private:
    Listener listener_;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> fd_{-1};
    std::mutex m_;
    std::vector<Byte> received_;
    std::thread thread_;
};

// Seconds since the epoch, as QEMU's trace stamps its lines.
double WallSeconds();

std::string Chardev(const std::string& id, const std::string& path);

// Why the guest tests cannot run here, or empty.
std::string Unavailable();

} // namespace zentrik::vm
