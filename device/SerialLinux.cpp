// What the link's POSIX backend (SerialPosix.cpp) takes from Linux in
// particular: errno names from the C library, the serial ports' names, the
// pseudo-terminals' device numbers, the holders of a port in /proc, TIOCGEXCL,
// CMSPAR, an eventfd waker and inotify for arriving devices.
#include "SerialPosixSystem.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zentrik::serial
{

namespace
{

// A flock or POSIX lock on the node (/proc/locks names it by the device and inode
// of the file system holding it).
bool LockedInProc(const struct stat& node)
{
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return false;
    bool locked = false;
    char line[256];
    while (!locked && std::fgets(line, sizeof line, locks)) {
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; waiters' lines carry "->".
        char kind[16], mode[16], access[16];
        int pid = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%llu", kind, mode, access, &pid, &maj, &min,
                        &ino) == 7)
            locked = makedev(maj, min) == node.st_dev && ino == node.st_ino;
    }
    std::fclose(locks);
    return locked;
}

// A descriptor of any process that this one may inspect (every process for root,
// its own user's otherwise) open on the device.
bool OpenInSomeProcess(dev_t rdev)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (!found) {
        const dirent* p = ::readdir(proc);
        if (!p)
            break;
        if (p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue; // gone, or another user's
        while (const dirent* f = ::readdir(fds)) {
            struct stat st;
            if (f->d_name[0] != '.' && ::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace

namespace posix
{

const char* ErrnoName(Error error) noexcept
{
    return ::strerrorname_np(error);
}

std::string NumberedPortName(unsigned long n)
{
    return "ttyS" + std::to_string(n - 1);
}

// Pseudo-terminal slaves: the Unix 98 ones (majors 136 to 143) and the old BSD
// ones (major 3).
bool IsPseudoTerminal(const struct stat& node) noexcept
{
    const unsigned m = major(node.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

bool HeldBySomeProcess(const struct stat& node)
{
    return LockedInProc(node) || OpenInSomeProcess(node.st_rdev);
}

Error RefuseExclusiveHolder(int port)
{
    int held = 0;
    if (::ioctl(port, TIOCGEXCL, &held) == 0 && held != 0)
        return Failed("ioctl(TIOCGEXCL)", EBUSY);
    return 0;
}

Error AddStickParity(bool mark, tcflag_t& cflag)
{
    cflag |= PARENB | CMSPAR;
    if (mark)
        cflag |= PARODD;
    return 0;
}

void TakeArrivals(int arrivals) noexcept
{
    alignas(inotify_event) char events[4096];
    while (::read(arrivals, events, sizeof events) > 0) {
    }
}

} // namespace posix

using posix::FailedNow;

Error Waker::Create()
{
    // An eventfd: readable from the first signal until cleared.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return FailedNow("eventfd");
    Reset(fd);
    return 0;
}

void Waker::Signal() const noexcept
{
    const std::uint64_t one = 1;
    while (::write(Native(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Waker::Clear() const noexcept
{
    std::uint64_t count;
    while (::read(Native(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool CanComeBack(const std::string& path)
{
    return path.compare(0, 9, "/dev/pts/") != 0;
}

Error DeviceArrivals::Watch(const std::string& path)
{
    Reset();
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return FailedNow("inotify_init1");
    // A new node or link, one moved in, or one whose owner or mode udev has
    // just set: each may be the port coming back.
    if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
        const Error e = FailedNow("inotify_add_watch");
        ::close(fd);
        return e;
    }
    Reset(fd);
    return 0;
}

} // namespace zentrik::serial
