// /init of the test guest, linked statically into its initramfs. Mounts the
// kernel's file systems, loads the 9p modules, mounts the host's root read-only
// and runs the command of the kernel command line (ZEXEC, with ZARGS split at
// spaces) chrooted there, as root. Its output goes to the debug console (port
// 0xe9); its exit status leaves QEMU through isa-debug-exit (port 0xf4), which
// makes QEMU exit with 2 * status + 1. ZCOM1=<name> makes /dev/com1 a link to /dev/<name>.
// ZMODULES=<set> also loads /modules/<set>/*.ko; the modules stay readable for the
// command under /run/modules. /run and /var/lib/xkb are writable (tmpfs).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/io.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr unsigned short DebugConsole = 0xe9;
constexpr unsigned short DebugExit = 0xf4;

void Out(const char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        outb(static_cast<unsigned char>(text[i]), DebugConsole);
}

void Say(const std::string& text)
{
    const std::string line = "init: " + text + "\n";
    Out(line.data(), line.size());
}

[[noreturn]] void Exit(int status)
{
    outb(static_cast<unsigned char>(status), DebugExit);
    ::reboot(RB_POWER_OFF); // only without the exit device
    for (;;)
        ::pause();
}

void MustMount(const char* source, const char* target, const char* type, unsigned long flags,
               const char* options)
{
    ::mkdir(target, 0755);
    if (::mount(source, target, type, flags, options) != 0) {
        Say(std::string("mount ") + target + ": " + std::strerror(errno));
        Exit(120);
    }
}

// Loads the folder's *.ko in name order (the names carry the order of dependence).
void LoadModules(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        Say("no module folder " + folder);
        Exit(121);
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ko") == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || (::syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST)) {
            Say("module " + name + ": " + std::strerror(errno));
            Exit(121);
        }
        ::close(fd);
    }
}

std::vector<std::string> Split(const char* text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

} // namespace

int main()
{
    if (::ioperm(DebugConsole, 1, 1) != 0 || ::ioperm(DebugExit, 1, 1) != 0)
        ::reboot(RB_POWER_OFF);
    MustMount("proc", "/proc", "proc", 0, nullptr);
    MustMount("sysfs", "/sys", "sysfs", 0, nullptr);
    MustMount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    LoadModules("/modules");
    if (const char* set = std::getenv("ZMODULES"))
        LoadModules(std::string("/modules/") + set);
    MustMount("hostroot", "/host", "9p", MS_RDONLY, "trans=virtio,version=9p2000.L,msize=262144,cache=loose");
    MustMount("devtmpfs", "/host/dev", "devtmpfs", 0, nullptr);
    MustMount("proc", "/host/proc", "proc", 0, nullptr);
    MustMount("sysfs", "/host/sys", "sysfs", 0, nullptr);
    // Writable space lives under /run: a tmpfs over /tmp would hide a build tree
    // that sits there.
    MustMount("tmpfs", "/host/run", "tmpfs", 0, "mode=0700"); // also XDG_RUNTIME_DIR
    ::mkdir("/host/run/tmp", 01777);
    MustMount("/modules", "/host/run/modules", nullptr, MS_BIND, nullptr);
    // The X server compiles its keymap into /var/lib/xkb (or /tmp): a tmpfs there
    // lets a test start one. What it hides is a cache.
    if (::access("/host/var/lib/xkb", F_OK) == 0)
        MustMount("tmpfs", "/host/var/lib/xkb", "tmpfs", 0, nullptr);
    if (const char* com1 = std::getenv("ZCOM1"))
        ::symlink(com1, "/dev/com1");

    const std::vector<std::string> args = Split(std::getenv("ZARGS"));
    const char* exe = std::getenv("ZEXEC");
    if (!exe) {
        Say("no ZEXEC on the kernel command line");
        Exit(122);
    }
    int out[2];
    if (::pipe(out) != 0)
        Exit(123);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        if (::chroot("/host") != 0 || ::chdir("/") != 0)
            ::_exit(124);
        std::vector<char*> argv{const_cast<char*>(exe)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::clearenv();
        ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", 1);
        ::setenv("HOME", "/run/tmp", 1);
        ::setenv("TMPDIR", "/run/tmp", 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::setenv("XDG_RUNTIME_DIR", "/run", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execv(exe, argv.data());
        std::fprintf(stderr, "init: exec %s: %s\n", exe, std::strerror(errno));
        ::_exit(125);
    }
    ::close(out[1]);
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0)
            Out(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        Exit(WEXITSTATUS(status));
    Say("the command died by signal " + std::to_string(WTERMSIG(status)));
    Exit(126);
}
