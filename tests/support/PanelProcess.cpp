#include "PanelProcess.h"

#include "XServer.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zentrik::harness
{

PanelProcess::PanelProcess(const std::string& executable, const std::string& display,
                           const std::string& device, const std::vector<std::string>& launcher)
    : PanelProcess(executable, device, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}, launcher)
{
}

PanelProcess::PanelProcess(const std::string& executable, const std::string& device,
                           const std::vector<std::string>& environment, const std::vector<std::string>& launcher)
{
    std::vector<std::string> words = {"unshare", "-m", "--propagation", "unchanged", "sh", "-c",
                                      "",        "sh", device};
    words.insert(words.end(), launcher.begin(), launcher.end());
    words.push_back(executable);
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
        // The mount that holds /dev/ttyS0 is made private first, so the bind mount
        // stays in this namespace (the root itself may not be a mount point, as
        // in a chroot). The device numbers of /dev/ttyS0 must then be those of
        // the device, or the program is not started at all.
        const char* script = "set -e; mount --make-rprivate \"$(findmnt -no TARGET -T /dev/ttyS0)\";"
                             "mount --bind \"$1\" /dev/ttyS0;"
                             "[ \"$(stat -Lc %t:%T /dev/ttyS0)\" = \"$(stat -Lc %t:%T \"$1\")\" ] || exit 99;"
                             "shift; exec \"$@\"";
        words[6] = script;
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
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
    if (geteuid() != 0 || !HaveProgram("unshare"))
        return "needs root and unshare for a private mount namespace";
    if (access("/dev/ttyS0", F_OK) != 0)
        return "no /dev/ttyS0 to bind the device over";
    return std::nullopt;
}

} // namespace zentrik::harness
