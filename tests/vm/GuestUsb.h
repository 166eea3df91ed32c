// The guest's side of the USB serial devices: waiting for a node, the CDC-ACM
// board played by the g_serial gadget (/dev/ttyGS0), its pull-out and return,
// and usbmon's record of the class requests that the cdc-acm driver sends.
#pragma once

#include "LineRequests.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace zentrik::vm
{

// The clock of usbmon's time stamps: monotonic, whole seconds modulo 4096.
inline double MonotonicSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec & 0xfff) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Waits for a node to appear or (present = false) to go.
inline bool WaitForNode(const std::string& path, bool present, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((::access(path.c_str(), F_OK) == 0) != present) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The far end of a CDC-ACM board: the gadget's tty, answering each byte it
// reads with what answer() returns (nothing for -1).
class GadgetEnd
{
public:
    using Answer = std::function<int(std::uint8_t)>;
    struct Byte {
        std::uint8_t value;
        double at; // MonotonicSeconds
    };

    explicit GadgetEnd(Answer answer) : answer_(std::move(answer))
    {
        fd_ = ::open("/dev/ttyGS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        thread_ = std::thread([this] { Serve(); });
    }
    ~GadgetEnd() { Stop(); }
    GadgetEnd(const GadgetEnd&) = delete;
    GadgetEnd& operator=(const GadgetEnd&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // Ends the thread and closes the gadget's tty (g_serial unloads only then).
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    std::vector<Byte> Received()
    {
        std::lock_guard lock(m_);
        return received_;
    }

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                // Disconnected: the tty reports it until the gadget comes back.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            const double now = MonotonicSeconds();
            std::string reply;
            for (ssize_t i = 0; i < n; ++i) {
                {
                    std::lock_guard lock(m_);
                    received_.push_back({buffer[i], now});
                }
                const int r = answer_ ? answer_(buffer[i]) : -1;
                if (r >= 0)
                    reply += static_cast<char>(r);
            }
            for (std::size_t done = 0; done < reply.size();) {
                const ssize_t w = ::write(fd_, reply.data() + done, reply.size() - done);
                if (w > 0)
                    done += static_cast<std::size_t>(w);
                else if (w < 0 && errno != EAGAIN)
                    break;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    Answer answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<Byte> received_;
    std::thread thread_;
};

// The board's cable pulled: the gadget leaves the bus.
inline bool PullOutBoard()
{
    std::ofstream("/sys/class/udc/dummy_udc.0/soft_connect") << "disconnect";
    return WaitForNode("/dev/ttyACM0", false, std::chrono::seconds(10));
}

// The board plugged in again (or anew): this kernel's "connect" does not enumerate
// it anew, but a reloaded g_serial does (once nothing holds /dev/ttyGS0).
inline bool PlugInBoard()
{
    if (::syscall(SYS_delete_module, "g_serial", O_NONBLOCK) != 0 ||
        !WaitForNode("/dev/ttyACM0", false, std::chrono::seconds(10)))
        return false;
    for (const auto& entry : std::filesystem::directory_iterator("/run/modules/acm")) {
        if (entry.path().filename().string().find("g_serial") == std::string::npos)
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        const bool loaded = fd >= 0 && ::syscall(SYS_finit_module, fd, "", 0) == 0;
        if (fd >= 0)
            ::close(fd);
        return loaded && WaitForNode("/dev/ttyACM0", true, std::chrono::seconds(20)) &&
               WaitForNode("/dev/ttyGS0", true, std::chrono::seconds(20));
    }
    return false;
}

// usbmon's text records of every bus, read as they come: the CDC-ACM class
// requests SET_LINE_CODING and SET_CONTROL_LINE_STATE, stamped by usbmon itself.
class Usbmon
{
public:
    Usbmon()
    {
        ::mount("debugfs", "/sys/kernel/debug", "debugfs", 0, nullptr); // EBUSY if already there
        fd_ = ::open("/sys/kernel/debug/usb/usbmon/0u", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0)
            thread_ = std::thread([this] { Collect(); });
    }
    ~Usbmon()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    Usbmon(const Usbmon&) = delete;
    Usbmon& operator=(const Usbmon&) = delete;

    bool Ok() const { return fd_ >= 0; }
    void Mark(const std::string& name)
    {
        std::lock_guard lock(m_);
        history_.marks[name] = MonotonicSeconds();
    }
    // What has been recorded so far: once the reader has found usbmon's queue
    // empty after this call, every record made before it is in (at most 10 s).
    LineHistory History()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const unsigned long asked = drained_;
        while (drained_ < asked + 2 && fd_ >= 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(m_);
        return history_;
    }

private:
    void Collect()
    {
        std::string buffer;
        while (!stop_) {
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                ++drained_;
                // usbmon's text has no poll; its records carry their own time.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
                Parse(buffer.substr(0, end));
                buffer.erase(0, end + 1);
            }
        }
    }

    // "ffff... 1234567 S Co:2:002:0 s 21 20 0000 0000 0007 7 = 80250000 000008"
    void Parse(const std::string& record)
    {
        std::istringstream in(record);
        std::string tag, type, address, setup, requestType, request, value, index, length;
        unsigned long long stamp = 0;
        if (!(in >> tag >> stamp >> type >> address >> setup >> requestType >> request >> value >> index >>
              length))
            return;
        if (type != "S" || address.rfind("Co:", 0) != 0 || setup != "s" || requestType != "21")
            return;
        LineRequest r;
        r.at = static_cast<double>(stamp) * 1e-6;
        if (request == "22") { // SET_CONTROL_LINE_STATE: bit 0 DTR, bit 1 RTS
            const unsigned v = static_cast<unsigned>(std::stoul(value, nullptr, 16));
            r.dtr = v & 1;
            r.rts = (v >> 1) & 1;
        } else if (request == "20") { // SET_LINE_CODING: rate (4 bytes), stop bits, parity, data bits
            std::string size, equals, word, hex;
            in >> size >> equals;
            while (in >> word)
                hex += word;
            if (hex.size() < 14)
                return;
            auto byte = [&](std::size_t i) {
                return static_cast<unsigned>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
            };
            const unsigned rate = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
            const char* stops[] = {"1", "1.5", "2"};
            const char parities[] = "NOEMS";
            r.kind = LineRequest::Settings;
            r.setting = "baud " + std::to_string(rate);
            Add(r);
            r.setting = std::string("data ") + (byte(5) < 5 ? parities[byte(5)] : '?') + " " +
                        std::to_string(byte(6)) + " " + (byte(4) < 3 ? stops[byte(4)] : "?");
        } else {
            return;
        }
        Add(r);
    }
    void Add(const LineRequest& r)
    {
        std::lock_guard lock(m_);
        history_.requests.push_back(r);
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> drained_{0}; // reads that found the queue empty
    std::mutex m_;
    LineHistory history_;
    std::thread thread_;
};

} // namespace zentrik::vm
