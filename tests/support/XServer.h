// A private X server (Xvfb), for tests and benchmarks that run the real program
// as a user would.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zentrik::harness
{

class XServer
{
public:
    // Starts Xvfb on a free display with a screen of the given size at 96 dpi;
    // Running() tells whether it came up.
    explicit XServer(int width = 1280, int height = 1024);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Running() const { return !display_.empty(); }
    // Sets the desktop's X resources (the root window's RESOURCE_MANAGER), e.g.
    // "Xft.dpi:\t144\n", as a desktop session does for the programs it starts.
    bool SetResources(const std::string& resources) const;
    const std::string& Display() const { return display_; } // e.g. ":5"
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs a command with DISPLAY set, returns its standard output (trimmed) and exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult RunCommand(const std::string& display, const std::string& command);

bool HaveProgram(const char* name);

// In a child just forked from parent: ends it with signal when the parent ends,
// even by a crash, so a failed test leaves nothing running behind it.
void DieWithParent(int signal, pid_t parent);

// Starts a helper program (a server, a window manager, a bus) that ends with
// this process and never holds the test's output: its standard streams are
// /dev/null. `env` entries ("NAME=value") are set in the child alone, and
// closeInChild (the caller's end of a pipe the helper writes to) is closed
// there. Returns its pid, or -1.
pid_t StartHelper(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  int closeInChild = -1);

// The first line written to fd, without its newline; empty when none came
// within the timeout or the writer closed its end first.
std::string ReadLine(int fd, std::chrono::milliseconds timeout);

} // namespace zentrik::harness
