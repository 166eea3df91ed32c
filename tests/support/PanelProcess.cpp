#include "PanelProcess.h"

#include "XServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zentrik::harness
{

namespace
{

// The mount point that holds `path`, from this process's mount table: the
// longest mount point that is `path` or one of its folders.
std::string MountHolding(const std::string& path)
{
    std::string holder = "/";
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (!(fields >> id >> parent >> numbers >> root >> point))
            continue;
        const bool holds = path == point || point == "/" || path.rfind(point + "/", 0) == 0;
        if (holds && point.size() > holder.size())
            holder = point;
    }
    return holder;
}

bool WriteFile(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// What the child needs, made before the fork.
struct Namespace {
    std::string device;
    std::string holder = MountHolding("/dev/ttyS0");
    bool asUser = geteuid() != 0;
    std::string uidMap = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
    std::string gidMap = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";

    // In the child: a mount namespace of its own (inside a user namespace where
    // the user keeps their own ids, for one who is not root), whose /dev/ttyS0 is
    // the device. Returns the exit status to end with when it cannot be made.
    int Enter() const
    {
        if (asUser) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return 96;
            if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", uidMap) ||
                !WriteFile("/proc/self/gid_map", gidMap))
                return 97;
        } else if (unshare(CLONE_NEWNS) != 0) {
            return 96;
        }
        // The mount that holds /dev/ttyS0 is made private first, so the bind
        // mount stays in this namespace (the root itself may not be a mount
        // point, as in a chroot).
        if (mount(nullptr, holder.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(device.c_str(), "/dev/ttyS0", nullptr, MS_BIND, nullptr) != 0)
            return 98;
        // The device numbers of /dev/ttyS0 must now be those of the device, or
        // the program is not started at all.
        struct stat bound = {}, wanted = {};
        if (stat("/dev/ttyS0", &bound) != 0 || stat(device.c_str(), &wanted) != 0 ||
            bound.st_rdev != wanted.st_rdev || bound.st_ino != wanted.st_ino)
            return 99;
        return 0;
    }
};

} // namespace

PanelProcess::PanelProcess(const std::string& executable, const std::string& display,
                           const std::string& device, const std::vector<std::string>& launcher)
    : PanelProcess(executable, device, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}, launcher)
{
}

PanelProcess::PanelProcess(const std::string& executable, const std::string& device,
                           const std::vector<std::string>& environment,
                           const std::vector<std::string>& launcher)
{
    Namespace space;
    space.device = device;
    std::vector<std::string> words = launcher;
    words.push_back(executable);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        DieWithParent(SIGKILL, parent);
        for (const std::string& entry : environment) {
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos)
                unsetenv(entry.c_str());
            else
                setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
        if (const int failed = space.Enter())
            _exit(failed);
        execvp(argv[0], argv.data());
        _exit(127);
    }
}

std::optional<std::string> PanelProcess::BindOverPort(const std::string& device) const
{
    const std::string ns = "/proc/" + std::to_string(pid_) + "/ns/";
    struct stat ours = {}, theirs = {};
    if (stat("/proc/self/ns/user", &ours) != 0 || stat((ns + "user").c_str(), &theirs) != 0)
        return "cannot read the program's namespaces";
    const bool enterUser = ours.st_ino != theirs.st_ino;
    const int userFd = open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC);
    const int mountFd = open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
    // Entering a mount namespace makes its root this process's root: where the
    // program runs under another root (a chroot), the mount goes there too.
    const int rootFd =
        open(("/proc/" + std::to_string(pid_) + "/root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const pid_t child = userFd >= 0 && mountFd >= 0 && rootFd >= 0 ? fork() : -1;
    if (child == 0) {
        // One thread here: the user namespace is entered first, as it owns the
        // mount namespace and gives its owner the right to mount there.
        if (enterUser && setns(userFd, CLONE_NEWUSER) != 0)
            _exit(1);
        if (setns(mountFd, CLONE_NEWNS) != 0 || fchdir(rootFd) != 0 || chroot(".") != 0)
            _exit(2);
        if (mount(device.c_str(), "/dev/ttyS0", nullptr, MS_BIND, nullptr) != 0)
            _exit(3);
        struct stat bound = {}, wanted = {};
        _exit(stat("/dev/ttyS0", &bound) == 0 && stat(device.c_str(), &wanted) == 0 &&
                      bound.st_rdev == wanted.st_rdev && bound.st_ino == wanted.st_ino
                  ? 0
                  : 4);
    }
    if (userFd >= 0)
        close(userFd);
    if (mountFd >= 0)
        close(mountFd);
    if (rootFd >= 0)
        close(rootFd);
    if (child < 0)
        return "cannot open the program's namespaces";
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::nullopt;
    static const char* const steps[] = {"", "entering its user namespace",
                                        "entering its mount namespace and root", "mounting",
                                        "checking the mount"};
    const int step = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return std::string("binding ") + device + " over /dev/ttyS0 failed at " +
           (step >= 1 && step <= 4 ? steps[step] : "an unknown step");
}

PanelProcess::~PanelProcess()
{
    if (pid_ > 0 && !Exited(std::chrono::milliseconds(0))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool PanelProcess::Exited(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int PanelProcess::Status() const
{
    return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

std::optional<std::string> PanelProcess::Unavailable()
{
    if (access("/dev/ttyS0", F_OK) != 0)
        return "no /dev/ttyS0 to bind the device over";
    // The namespace made once with /dev/null over /dev/ttyS0, as for the program.
    static const int status = [] {
        Namespace space;
        space.device = "/dev/null";
        const pid_t child = fork();
        if (child == 0)
            _exit(space.Enter());
        int result = -1;
        return child > 0 && waitpid(child, &result, 0) == child && WIFEXITED(result) ? WEXITSTATUS(result)
                                                                                     : -1;
    }();
    if (status != 0)
        return geteuid() == 0
                   ? "no private mount namespace with a bind mount over /dev/ttyS0 can be made here"
                   : "no user namespace with a private mount namespace can be made here "
                     "(user namespaces disabled, or a chroot)";
    return std::nullopt;
}

} // namespace zentrik::harness
