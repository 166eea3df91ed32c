/*
 * Runs a guest kernel under QEMU and talks to it. Start forks QEMU, then accepts its two
 * connections: a console socket fed by the isa-debugcon port, and a QMP monitor socket. A reader
 * thread stores the console output and passes each "@z " line to the request handler. Qmp,
 * Monitor, InByte and OutByte send commands over the QMP socket under qmpMutex_. Wait reaps QEMU
 * and turns its isa-debug-exit status back into the guest's value, and the destructor kills a QEMU
 * that is still running.
 */
#include "QemuGuest.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zentrik::vm
{

namespace
{

// Takes one line from buffer and reads more only when it holds no complete line. Bytes after the
// newline stay in buffer, so each call on a stream must pass the same buffer. Returns false on
// timeout, end of file or a read error.
bool ReadLine(int fd, std::string& buffer, std::string& line, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto end = buffer.find('\n');
        if (end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        // Rounding up keeps 0.4 ms that are left from becoming a zero poll timeout, which would
        // end the wait early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // Interrupted writes are retried; a zero-byte write or any other error throws.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("write to QEMU failed");
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

Listener::Listener(const std::string& path) : path_(path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL, hence >=.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    // A file left at the path by an earlier run is unlinked next, so bind does not fail with the
    // address in use.
    std::strcpy(address.sun_path, path.c_str());
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Backlog 1: only QEMU's single connection is expected.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 1) != 0)
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
}

Listener::~Listener()
{
    ::close(fd_);
    ::unlink(path_.c_str());
}

int Listener::Accept(std::chrono::milliseconds timeout)
{
    pollfd p{fd_, POLLIN, 0};
    // Returns -1 on timeout or poll error; accept4 itself can also return -1.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

QemuGuest::QemuGuest(const std::string& dir, const std::string& kernel, const std::string& initramfs)
    : dir_(dir), kernel_(kernel), initramfs_(initramfs), console_(dir + "/console.sock"),
      monitor_(dir + "/monitor.sock")
{
}

QemuGuest::~QemuGuest()
{
    // qemu_ is positive only while QEMU is unreaped. Killing it closes the console socket, which
    // ends the reader thread so that the join can return.
    if (qemu_ > 0) {
        ::kill(qemu_, SIGKILL);
        ::waitpid(qemu_, nullptr, 0);
    }
    if (reader_.joinable())
        reader_.join();
    ::close(qmp_);
}

void QemuGuest::Start(const GuestConfig& config, RequestHandler onRequest)
{
    onRequest_ = std::move(onRequest);
    // panic=-1 reboots at once on a kernel panic, and -no-reboot turns that reboot into QEMU
    // exiting.
    std::string append = "quiet panic=-1 mitigations=off 8250.nr_uarts=8 ZEXEC=" + config.exec;
    if (!config.args.empty()) {
        // One word on the kernel's command line: its spaces travel quoted.
        std::string joined;
        // For example, args {"-v", "a b"} become ZARGS="-v a b".
        for (const std::string& arg : config.args)
            joined += (joined.empty() ? "" : " ") + arg;
        append += " ZARGS=\"" + joined + "\"";
    }
    if (!config.com1.empty())
        append += " ZCOM1=" + config.com1;
    if (!config.modules.empty())
        append += " ZMODULES=" + config.modules;

    std::vector<std::string> args = {
        "qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "512", "-nodefaults",
        "-no-user-config", "-display", "none", "-vga", "none", "-no-reboot", "-kernel", kernel_, "-initrd",
        initramfs_, "-append", append, "-chardev", "socket,id=console,path=" + console_.Path(), "-device",
        "isa-debugcon,iobase=0xe9,chardev=console", "-device", "isa-debug-exit,iobase=0xf4,iosize=4",
        "-chardev", "socket,id=monitor,path=" + monitor_.Path(), "-mon", "chardev=monitor,mode=control",
        // The host's root, read-only: the guest runs the build's programs from it.
        "-fsdev", "local,id=root,path=/,security_model=none,readonly=on,multidevs=remap", "-device",
        "virtio-9p-pci,fsdev=root,mount_tag=hostroot"};
    for (const std::string& event : config.traceEvents)
        args.insert(args.end(), {"-trace", event});
    // Trace lines go to TraceFile() instead of QEMU's stderr.
    if (!config.traceEvents.empty())
        args.insert(args.end(),
                    {"-D", TraceFile(), "-msg", "timestamp=on"}); // lines stamped with the wall clock
    args.insert(args.end(), config.qemuArgs.begin(), config.qemuArgs.end());

    const std::string log = dir_ + "/qemu.log";
    // Taken before the fork, so bootSeconds_ and runSeconds_ include QEMU's own start-up.
    started_ = std::chrono::steady_clock::now();
    qemu_ = ::fork();
    if (qemu_ == 0) {
        // In the child, stdout and stderr go to qemu.log; 127 is the exit status when exec fails.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The console is accepted first, then the monitor, each within 60 s. If this throws, qemu_ is
    // already set, so the destructor kills QEMU.
    const int console = console_.Accept(std::chrono::seconds(60));
    qmp_ = monitor_.Accept(std::chrono::seconds(60));
    if (console < 0 || qmp_ < 0)
        throw std::runtime_error("QEMU did not connect; see " + log);
    std::string greeting;
    // QMP sends a greeting line first and accepts other commands only after qmp_capabilities.
    if (!ReadLine(qmp_, qmpBuffer_, greeting, std::chrono::seconds(30)))
        throw std::runtime_error("no QMP greeting");
    Qmp(R"({"execute":"qmp_capabilities"})");
    // The reader owns the console descriptor and closes it when QEMU's end closes.
    reader_ = std::thread(&QemuGuest::ReadOutput, this, console);
}

void QemuGuest::ReadOutput(int fd)
{
    std::string buffer, line;
    bool first = true;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // EINTR retries the loop. On hangup with no data, read returns 0 and the loop ends.
        if (::poll(&p, 1, 500) < 0 && errno != EINTR)
            break;
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        if (first) {
            // Time from just before the fork to the first console byte.
            bootSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
            first = false;
        }
        {
            // output_ is locked because Output() reads it from other threads; buffer is the
            // thread's own, used only to split lines.
            std::lock_guard lock(outputMutex_);
            output_.append(chunk, static_cast<std::size_t>(n));
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            // The handler runs on the reader thread and gets the line without its "@z " prefix.
            if (line.rfind("@z ", 0) == 0 && onRequest_)
                onRequest_(line.substr(3));
        }
    }
    ::close(fd);
}

int QemuGuest::Wait(std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(qemu_, &status, WNOHANG);
        if (r == qemu_)
            break;
        // On timeout QEMU is killed and -1 is returned. The reader is then left for the destructor
        // to join.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(qemu_, SIGKILL);
            ::waitpid(qemu_, nullptr, 0);
            qemu_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    qemu_ = -1;
    runSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // QEMU has exited, so its console has closed and the join makes Output() complete before Wait
    // returns.
    if (reader_.joinable())
        reader_.join();
    // isa-debug-exit: QEMU exits with 2 * value + 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) % 2 == 0)
        return -1;
    // For example, the guest writes 3 to port 0xf4, QEMU exits with 7, and this returns 3. An even
    // status, such as 0, did not come from isa-debug-exit.
    return WEXITSTATUS(status) / 2;
}

std::string QemuGuest::Output() const
{
    std::lock_guard lock(outputMutex_);
    return output_;
}

std::string QemuGuest::Qmp(const std::string& json)
{
    std::lock_guard lock(qmpMutex_);
    WriteAll(qmp_, json + "\n");
    std::string line;
    // Returns the first line holding "return" or "error". It returns empty when nothing arrives
    // for 30 s or the read fails.
    while (ReadLine(qmp_, qmpBuffer_, line, std::chrono::seconds(30))) {
        if (line.find("\"return\"") != std::string::npos || line.find("\"error\"") != std::string::npos)
            return line;
        // Events come in between; they are not answers.
    }
    return {};
}

std::string QemuGuest::Monitor(const std::string& command)
{
    // The command is placed inside the JSON string as it is, so it must hold no quotes or
    // backslashes.
    const std::string reply =
        Qmp(R"({"execute":"human-monitor-command","arguments":{"command-line":")" + command + "\"}}");
    const auto from = reply.find("\"return\": \"");
    if (from == std::string::npos)
        return reply;
    // 11 is the length of "return": " (quotes and space included).
    const auto start = from + 11;
    // Cut at the last quote, so JSON escapes such as \r\n stay in the text.
    return reply.substr(start, reply.rfind('"') - start);
}

int QemuGuest::InByte(unsigned port)
{
    // "port[0x02fc] = 0x08"
    const std::string reply = Monitor("i /b " + std::to_string(port));
    const auto at = reply.find("= ");
    // With the reply shown above, the hex after "= " gives 8; a reply without "= " gives -1.
    return at == std::string::npos ? -1 : std::stoi(reply.substr(at + 2), nullptr, 16);
}

void QemuGuest::OutByte(unsigned port, unsigned value)
{
    // Port and value are written in decimal; the monitor's reply is discarded.
    Monitor("o /b " + std::to_string(port) + " " + std::to_string(value));
}

} // namespace zentrik::vm
