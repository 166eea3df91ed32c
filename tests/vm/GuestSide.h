// The guest's side of the checks that the host makes through QEMU: a marker line
// on standard output (which the guest's /init passes to the host), answered by
// the host through the scratch register of a UART, which the port's driver
// never uses after probing it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <sys/io.h>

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

} // namespace zentrik::vm
