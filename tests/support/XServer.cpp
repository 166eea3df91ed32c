/*
 * Starts Xvfb as a child, learns its display number through a pipe, and offers helpers for running
 * programs against the display. StartHelper forks and execs with the standard streams on
 * /dev/null. The child gets SIGTERM when its parent dies, so a test run that dies takes its
 * servers and window managers with it. The destructor sends SIGTERM and reaps the server.
 */
#include "XServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zentrik::harness
{

XServer::XServer(int width, int height)
{
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // Xvfb writes the display number to the pipe once it accepts clients.
    std::vector<std::string> argv{
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-dpi", "96", "-nolisten",
        "tcp",  "-noreset"};
    // Where /tmp is read-only (a test guest's shared root) the socket's folder
    // cannot be made, and the server would give up: it listens on the abstract
    // socket alone, which clients on Linux try first.
    if (access("/tmp/.X11-unix", W_OK) != 0 && access("/tmp", W_OK) != 0) {
        argv.push_back("-nolisten");
        argv.push_back("unix");
    }
    pid_ = StartHelper(argv, {}, fds[0]);
    // With the parent's write end closed, a server that dies before writing leaves the pipe at end
    // of file, and ReadLine returns at once.
    close(fds[1]);
    const std::string number = pid_ > 0 ? ReadLine(fds[0], std::chrono::seconds(30)) : std::string();
    close(fds[0]);
    // display_ stays empty when no number came within 30 s.
    if (!number.empty())
        display_ = ":" + number;
}

XServer::~XServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool XServer::SetResources(const std::string& resources) const
{
    ::Display* x = XOpenDisplay(display_.c_str());
    if (x == nullptr)
        return false;
    XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "RESOURCE_MANAGER", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

CommandResult RunCommand(const std::string& display, const std::string& command)
{
    CommandResult result;
    const std::string line = "DISPLAY=" + display + " " + command;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        result.output += buffer;
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Trailing newlines and spaces are cut, so a printed value compares as the bare text.
    while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == ' '))
        result.output.pop_back();
    return result;
}

bool HaveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

void DieWithParent(int signal, pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, signal);
    // If the parent died between fork and prctl, the child has already been reparented and no
    // signal would ever come, so it exits at once.
    if (getppid() != parent) // it ended before the request took
        _exit(127);
}

pid_t StartHelper(const std::vector<std::string>& argv, const std::vector<std::string>& env, int closeInChild)
{
    // Everything the child needs is made before the fork.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        DieWithParent(SIGTERM, parent);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // Closing the descriptor the caller names, such as the pipe's read end, leaves it open
        // only in the parent.
        if (closeInChild >= 0)
            close(closeInChild);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        // execvp searches PATH; if it fails, the child ends with 127, the shell's code for a
        // command not found.
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

std::string ReadLine(int fd, std::chrono::milliseconds timeout)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Each poll waits at most 200 ms, so the deadline is checked at least that often.
        if (poll(&p, 1, 200) <= 0)
            continue;
        char c;
        // A closed or failing descriptor also ends the line, returning what was read so far.
        if (read(fd, &c, 1) <= 0 || c == '\n')
            return line;
        line += c;
    }
    return line;
}

} // namespace zentrik::harness
