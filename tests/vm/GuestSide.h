// The guest's side of the checks that the host makes through QEMU: a marker line
// on standard output (which the guest's /init passes to the host), answered by
// the host through the scratch register of a UART, which the port's driver
// never uses after probing it.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <sys/io.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zentrik::vm
{

// The guest's standard UARTs: ttyS0 at 0x3f8, ttyS1 at 0x2f8.
inline constexpr unsigned short Com1Base = 0x3f8;
inline constexpr unsigned short Com2Base = 0x2f8;
inline constexpr unsigned short ScratchRegister = 7;
inline constexpr unsigned char NoAnswer = 0xff; // no 16550 register the host reads has all bits set

// Sends "@z <request>" to the host and waits for its one-byte answer in the
// scratch register of the UART at base. -1 after the timeout.
inline int AskHost(unsigned short base, const std::string& request,
                   std::chrono::seconds timeout = std::chrono::seconds(60))
{
    static const bool permitted = ::iopl(3) == 0;
    if (!permitted)
        return -1;
    outb(NoAnswer, base + ScratchRegister);
    std::printf("@z %s\n", request.c_str());
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const unsigned char answer = inb(base + ScratchRegister);
        if (answer != NoAnswer)
            return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// Tells the host something that needs no answer.
inline void TellHost(const std::string& message)
{
    std::printf("@z %s\n", message.c_str());
    std::fflush(stdout);
}

// Asks a program to terminate (SIGTERM) and waits up to 30 s for it to end. Its
// exit status; StillRunning when it did not end (it is then killed), DiedOfSignal
// when a signal ended it (each printed).
inline constexpr int StillRunning = -1;
inline constexpr int DiedOfSignal = -2;
inline int Terminate(pid_t program)
{
    ::kill(program, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t ended = 0;
    while ((ended = ::waitpid(program, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(10000);
    if (ended != program) {
        std::printf("the program did not end within 30 s of SIGTERM\n");
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        return StillRunning;
    }
    if (WIFSIGNALED(status)) {
        std::printf("the program died of signal %d\n", WTERMSIG(status));
        return DiedOfSignal;
    }
    return WEXITSTATUS(status);
}

} // namespace zentrik::vm
