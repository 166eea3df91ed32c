/*
 * Host-side support for the guest tests: a scratch directory deleted with all its contents, a
 * Device whose thread waits for QEMU to connect to its Listener and then records and answers
 * bytes, and a check that the guest image and QEMU are present. Serve must be called after QEMU
 * has been started, because the thread gives up if no connection comes within 60 s.
 */
#include "HostSide.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <poll.h>
#include <unistd.h>

namespace zentrik::vm
{

TempDir::TempDir()
{
    char name[] = "/tmp/zentrik-vmXXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
    if (!::mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    path = name;
}

TempDir::~TempDir()
{
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

Device::~Device()
{
    // The connected thread checks stop_ after each 100 ms poll, so the join returns soon after; a
    // thread still waiting in Accept can take up to 60 s.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void Device::Serve()
{
    thread_ = std::thread([this] {
        const int fd = listener_.Accept(std::chrono::seconds(60));
        if (fd < 0)
            return;
        // Published only once connected, so Send returns false until then; it is set back to -1
        // before the close so that Send stops using the descriptor.
        fd_ = fd;
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // Zero means QEMU closed its end, which ends the thread.
            if (n <= 0)
                break;
            const auto now = std::chrono::steady_clock::now();
            const double wall = WallSeconds();
            for (ssize_t i = 0; i < n; ++i) {
                {
                    std::lock_guard lock(m_);
                    received_.push_back({buffer[i], now, wall});
                }
                // Each answer is written at once, one byte at a time; a failed write is ignored.
                const int reply = answer_ ? answer_(buffer[i]) : -1;
                if (reply >= 0) {
                    const std::uint8_t byte = static_cast<std::uint8_t>(reply);
                    (void)!::write(fd, &byte, 1);
                }
            }
        }
        fd_ = -1;
        ::close(fd);
    });
}

bool Device::Send(std::uint8_t byte)
{
    // Read once, so the check and the write use the same descriptor.
    const int fd = fd_;
    return fd >= 0 && ::write(fd, &byte, 1) == 1;
}

std::vector<Device::Byte> Device::Received()
{
    std::lock_guard lock(m_);
    return received_;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Chardev(const std::string& id, const std::string& path)
{
    return "socket,id=" + id + ",path=" + path;
}

std::string Unavailable()
{
    if (::access(ZENTRIK_VM_KERNEL, R_OK) != 0 || ::access(ZENTRIK_VM_INITRAMFS, R_OK) != 0)
        return "the guest's kernel and initramfs are missing (the vm_guest_image test makes them)";
    if (std::system("command -v qemu-system-x86_64 >/dev/null") != 0)
        return "qemu-system-x86_64 is not installed (scripts/packages installs it)";
    return {};
}

} // namespace zentrik::vm
