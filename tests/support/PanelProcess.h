// The real zentrik executable in a mount namespace of its own, where a given
// device node is bind-mounted over /dev/ttyS0 (the port "COM1"). The program is
// started only once the mount has taken, so the real port is never opened. A user
// who is not root gets the mount namespace inside a user namespace of their own,
// where they keep their ids (the X server and the buses see the same user).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zentrik::harness
{

class PanelProcess
{
public:
    // Starts `executable` on the X display with `device` standing in for /dev/ttyS0.
    PanelProcess(const std::string& executable, const std::string& display, const std::string& device,
                 const std::vector<std::string>& launcher = {});
    // The same with the program's environment changed as listed: "NAME=value"
    // sets a variable, "NAME" alone removes it (a desktop session's own, such as
    // WAYLAND_DISPLAY, or LANG). The rest is this process's environment. A
    // launcher (a tracer that then runs the program in its own process, such as
    // `strace -D ...`) goes in front of it inside the namespace.
    PanelProcess(const std::string& executable, const std::string& device,
                 const std::vector<std::string>& environment, const std::vector<std::string>& launcher = {});
    ~PanelProcess(); // kills the program if it still runs
    PanelProcess(const PanelProcess&) = delete;
    PanelProcess& operator=(const PanelProcess&) = delete;

    // True once the program has ended; waits at most `timeout`.
    bool Exited(std::chrono::milliseconds timeout);
    // Exit status once ended; -1 while running or after a signal.
    int Status() const;
    // The program's process (or the launcher's, which runs it); its namespaces
    // are those in /proc/<pid>/ns.
    pid_t Pid() const { return pid_; }

    // Puts `device` over /dev/ttyS0 in the program's mount namespace, on top of
    // what is there (so the machine's own port is never uncovered). Works for
    // root and for a user who is not, whose program lives in a user namespace of
    // their own. Returns the reason when it cannot.
    std::optional<std::string> BindOverPort(const std::string& device) const;

    // Whether this machine can run it: a /dev/ttyS0 to cover and the namespaces
    // to cover it in (tried once). Returns the reason when it cannot.
    static std::optional<std::string> Unavailable();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace zentrik::harness
