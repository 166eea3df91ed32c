// Boots the test guest in QEMU (TCG) and talks to it: the guest's output and
// requests come over the debug console, QEMU's monitor answers over QMP, and each
// emulated UART's far end is a unix socket that the test accepts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace zentrik::vm
{

// A unix socket that QEMU connects to as a client.
class Listener
{
public:
    explicit Listener(const std::string& path);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    const std::string& Path() const { return path_; }
    // The connection, or -1 after the timeout. The caller closes it.
    int Accept(std::chrono::milliseconds timeout);

private:
    std::string path_;
    int fd_ = -1;
};

struct GuestConfig {
    std::string exec;                     // program run in the guest, chrooted to the host's root
    std::vector<std::string> args;        // its arguments (no spaces)
    std::string com1;                     // if set, the guest's /dev/com1 links to /dev/<com1>
    std::string modules;                  // a set of modules to load besides the base ones ("ftdi", "acm")
    std::vector<std::string> qemuArgs;    // the UARTs and other devices
    std::vector<std::string> traceEvents; // QEMU trace events to log to TraceFile()
};

class QemuGuest
{
public:
    // A request line from the guest ("@z " stripped), on the reader thread.
    using RequestHandler = std::function<void(const std::string& request)>;

    // dir: a fresh directory for sockets and logs. kernel, initramfs: from the cache.
    QemuGuest(const std::string& dir, const std::string& kernel, const std::string& initramfs);
    ~QemuGuest();
    QemuGuest(const QemuGuest&) = delete;
    QemuGuest& operator=(const QemuGuest&) = delete;

    // A unix socket path for a chardev of the caller's (its Listener must exist
    // before Start).
    std::string SocketPath(const std::string& name) const { return dir_ + "/" + name + ".sock"; }
    std::string TraceFile() const { return dir_ + "/trace.log"; }

    void Start(const GuestConfig& config, RequestHandler onRequest);
    // The guest command's exit status, or -1 when QEMU ended otherwise or not in time.
    int Wait(std::chrono::seconds timeout);
    // Everything the guest printed.
    std::string Output() const;
    // Seconds from Start to the first output of the guest's /init and to QEMU's exit.
    double BootSeconds() const { return bootSeconds_; }
    double RunSeconds() const { return runSeconds_; }

    // A monitor command's output (QMP human-monitor-command); reader thread or test thread.
    std::string Monitor(const std::string& command);
    // A QMP command; the "return" line, or the error line.
    std::string Qmp(const std::string& json);
    // One byte port read/write through the monitor.
    int InByte(unsigned port);
    void OutByte(unsigned port, unsigned value);

private:
    void ReadOutput(int fd);

    std::string dir_, kernel_, initramfs_;
    Listener console_, monitor_;
    pid_t qemu_ = -1;
    int qmp_ = -1;
    std::string qmpBuffer_;
    std::mutex qmpMutex_;
    std::thread reader_;
    RequestHandler onRequest_;
    mutable std::mutex outputMutex_;
    std::string output_;
    std::chrono::steady_clock::time_point started_;
    double bootSeconds_ = 0, runSeconds_ = 0;
};

} // namespace zentrik::vm
