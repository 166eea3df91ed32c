// Runs inside the test guest: the real program on a USB serial device that is
// "COM1" through /dev/com1, as the shipped udev rule makes it.
//   zentrik-vm-guest-usb-panel PATH_TO_ZENTRIK ftdi|acm
// The device answers every poll (ftdi: the host; acm: the g_serial gadget here).
// The program polls for a while, the device is pulled out under it, it must go on
// running without spinning and end with status 0 on SIGTERM. The device is put
// back and a newly started program must reach it through /dev/com1 again.
// Exit status: 0 all well, 1 anything else (the reason printed).
#include "GuestSide.h"
#include "GuestUsb.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

using namespace zentrik::vm;
using namespace std::chrono_literals;

namespace
{

constexpr std::uint8_t Poll = 0x02, Reading = 26;

pid_t StartPanel(const char* path)
{
    const pid_t panel = ::fork();
    if (panel == 0) {
        ::execl(path, path, nullptr);
        std::perror("exec");
        ::_exit(127);
    }
    return panel;
}

// Its exit status after SIGTERM, or -1 (the reason printed).
int StopPanel(pid_t panel)
{
    ::kill(panel, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    pid_t ended = 0;
    while ((ended = ::waitpid(panel, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(10000);
    if (ended != panel) {
        std::printf("the program did not end within 30 s of SIGTERM\n");
        ::kill(panel, SIGKILL);
        ::waitpid(panel, nullptr, 0);
        return -1;
    }
    if (WIFSIGNALED(status)) {
        std::printf("the program died of signal %d\n", WTERMSIG(status));
        return -1;
    }
    return WEXITSTATUS(status);
}

bool Running(pid_t panel)
{
    int status = 0;
    return ::waitpid(panel, &status, WNOHANG) == 0;
}

// Processor time of all the process's threads, from the scheduler's statistics.
double CpuSeconds(pid_t pid)
{
    double total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            total += static_cast<double>(ns) * 1e-9;
    }
    return total;
}

int CountEntries(const std::string& dir)
{
    int n = 0;
    std::error_code error;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir, error))
        ++n;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 1;
    const bool acm = std::string(argv[2]) == "acm";
    const std::string node = acm ? "/dev/ttyACM0" : "/dev/ttyUSB0";
    if (!WaitForNode(node, true, 30s)) {
        std::printf("%s did not appear\n", node.c_str());
        return 1;
    }
    auto answer = [](std::uint8_t b) { return b == Poll ? Reading : -1; };
    std::unique_ptr<Usbmon> usbmon;
    std::unique_ptr<GadgetEnd> board;
    if (acm) {
        usbmon = std::make_unique<Usbmon>();
        board = std::make_unique<GadgetEnd>(answer);
    }

    TellHost("started");
    pid_t panel = StartPanel(argv[1]);
    if (acm) {
        // Three seconds of polls after the first, as the host does for FTDI.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        for (;;) {
            const auto bytes = board->Received();
            if (!bytes.empty() && MonotonicSeconds() - bytes.front().at >= 3.0)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                std::printf("no poll within 120 s\n");
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        const auto bytes = board->Received();
        const LineHistory h = usbmon->History();
        if (!bytes.empty()) {
            double opened =
                0; // the open's lowering of DTR and RTS: the last line request before the first poll
            for (const LineRequest& r : h.requests)
                if (r.kind == LineRequest::Lines && r.at < bytes.front().at)
                    opened = r.at;
            int polls = 0;
            const double from = bytes.front().at + 0.5, to = MonotonicSeconds();
            for (const auto& b : bytes)
                polls += b.value == Poll && b.at >= from;
            std::printf("first poll %.3f s after the port was opened; %.1f polls/s\n",
                        bytes.front().at - opened, polls / (to - from));
            std::printf("@z measured first %.3f rate %.2f\n", bytes.front().at - opened, polls / (to - from));
        }
        std::printf("requests seen by usbmon:\n%s", h.Describe().c_str());
    } else if (AskHost(Com1Base, "running", 120s) != 1) {
        std::printf("no polls reached the host\n");
    }

    if (!Running(panel)) {
        std::printf("the program ended before the pull-out\n");
        return 1;
    }
    const int threads = CountEntries("/proc/" + std::to_string(panel) + "/task");
    const double polling = CpuSeconds(panel);
    std::this_thread::sleep_for(2s);
    const double spentPolling = CpuSeconds(panel) - polling;
    const bool pulled = acm ? PullOutBoard() : AskHost(Com1Base, "unplug") == 1;
    if (!pulled) {
        std::printf("the device could not be pulled out\n");
        return 1;
    }
    const double cpu = CpuSeconds(panel);
    std::this_thread::sleep_for(2s);
    const double spent = CpuSeconds(panel) - cpu;
    const bool alive = Running(panel);
    std::printf(
        "after the pull-out: %s; %.1f ms of processor time in 2 s (%.1f ms in 2 s of polling before); "
        "threads %d before, %d after\n",
        alive ? "still running" : "ended", spent * 1e3, spentPolling * 1e3, threads,
        CountEntries("/proc/" + std::to_string(panel) + "/task"));
    std::printf("@z measured pulled-cpu %.4f\n", spent);
    if (!alive)
        return 1;
    if (spent > 1.0) {
        std::printf("the program spins after the pull-out\n");
        return 1;
    }
    const int status = StopPanel(panel);
    std::printf("the program exited with status %d\n", status);
    if (status != 0)
        return 1;

    // Put back: a new program reaches it through /dev/com1.
    std::size_t before = 0;
    if (acm) {
        board->Stop();
        if (!PlugInBoard()) {
            std::printf("the board did not come back\n");
            return 1;
        }
        board = std::make_unique<GadgetEnd>(answer);
    } else if (AskHost(Com1Base, "replug") != 1 || !WaitForNode(node, true, 30s)) {
        std::printf("the adapter did not come back\n");
        return 1;
    }
    std::printf("/dev/com1 -> %s\n", std::filesystem::read_symlink("/dev/com1").c_str());
    panel = StartPanel(argv[1]);
    bool reached = false;
    if (acm) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!(reached = board->Received().size() > before) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
    } else {
        reached = AskHost(Com1Base, "polled-again", 120s) == 1;
    }
    std::printf("the new program %s the device\n", reached ? "reached" : "did not reach");
    const int again = StopPanel(panel);
    std::printf("the new program exited with status %d\n", again);
    return reached && again == 0 ? 0 : 1;
}
