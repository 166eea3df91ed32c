// Runs inside the test guest: starts the real program on the guest's ttyS0 (a
// 16550 whose far end is the host's answering device), lets it poll until the
// host has seen enough, asks it to terminate with SIGTERM, and checks that it ends
// with status 0 and gives the port back.
//   zentrik-vm-guest-panel PATH_TO_ZENTRIK
// Exit status: 0 all well, 2 the program died of the signal, 1 anything else.
#include "ComPort.h"
#include "GuestSide.h"

#include <cstdio>

#include <unistd.h>

using namespace std::chrono_literals;

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    zentrik::vm::TellHost("started");
    const pid_t panel = ::fork();
    if (panel == 0) {
        ::execl(argv[1], argv[1], nullptr);
        std::perror("exec");
        ::_exit(127);
    }
    if (zentrik::vm::AskHost(zentrik::vm::Com1Base, "running", 120s) < 0)
        std::printf("no word from the host; terminating anyway\n");
    const int status = zentrik::vm::Terminate(panel);
    if (status == zentrik::vm::DiedOfSignal)
        return 2;
    if (status == zentrik::vm::StillRunning)
        return 1;
    std::printf("the program exited with status %d\n", status);

    // Released: the next opener gets the port.
    zentrik::TComPort next;
    next.Port = "COM1";
    try {
        next.Open();
        next.Close();
    } catch (const std::exception& e) {
        std::printf("the port was not given back: %s\n", e.what());
        return 1;
    }
    return status == 0 ? 0 : 1;
}
