/*
 * Forks a child that runs the executable with its one argument on the given X display through Qt's
 * xcb platform; the destructor kills and reaps it.
 */
#include "Program.h"

#include "XServer.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace zentrik::bench
{

Program::Program(const std::string& executable, const std::string& display, const std::string& argument)
{
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The parent pid is read before the fork, because in the child getpid would return the
        // child's own pid.
        harness::DieWithParent(SIGKILL, parent);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        execl(executable.c_str(), executable.c_str(), argument.c_str(), static_cast<char*>(nullptr));
        // This is reached only if execl fails.
        _exit(127);
    }
}

Program::~Program()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace zentrik::bench
