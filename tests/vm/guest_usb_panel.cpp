// Runs inside the test guest: the real program on a USB serial device that is
// "COM1" through /dev/com1, as the shipped udev rule makes it.
//   zentrik-vm-guest-usb-panel PATH_TO_ZENTRIK ftdi|acm
// The device answers every poll (ftdi: the host; acm: the g_serial gadget here).
// The program runs on its own X server and is read over the accessibility bus,
// as a screen reader reads it. It polls and shows the readings; the device is
// pulled out under it: one box, acknowledged with its OK button, no more for the
// failing polls, one for a slider change; the window keeps answering, does not
// spin. The device is put back while the program runs: it takes the device again
// through /dev/com1 by itself and shows readings, with no box, and ends with
// status 0 on SIGTERM. The time from the device's return to the first reading
// shown is printed.
// Exit status: 0 all well, 1 anything else (the reasons printed).
#include "Accessibility.h"
#include "GuestSide.h"
#include "GuestUsb.h"
#include "XServer.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

using namespace zentrik::vm;
using namespace std::chrono_literals;
using zentrik::harness::AccessibilityBus;
using zentrik::harness::Accessible;
using zentrik::harness::RunCommand;
using zentrik::harness::XServer;

namespace
{

constexpr std::uint8_t Poll = 0x02, Reading = 26;
// Readings and what Label2 shows for them (4 hundredths of a volt each).
const struct {
    std::uint8_t value;
    const char* shown;
} Readings[] = {{Reading, "1,04 В"}, {50, "2,00 В"}, {51, "2,04 В"},
                {52, "2,08 В"},      {53, "2,12 В"}, {54, "2,16 В"}};
// As the boxes show them: no period after a closing parenthesis. A pull-out is
// one box, for whichever failure the window meets first: mostly the waiting
// read's end; or a poll's send, after the line's hang-up (code 5) or, on
// CDC-ACM, and on FTDI with Debian 13's kernel, between the driver marking the
// device gone and the hang-up (ENODEV, code 2). While the device is away the
// link has given its port back, and a send fails with the code the loss began
// with: 5, or 2 after a loss met as ENODEV.
const std::vector<std::string> PulledOut = {"ReadFile function failed (win error code: 5)",
                                            "WriteFile function failed (win error code: 5)",
                                            "WriteFile function failed (win error code: 2)"};
const std::vector<std::string> WriteFailed = {"WriteFile function failed (win error code: 5)",
                                              "WriteFile function failed (win error code: 2)"};

bool failed = false;

void Check(bool ok, const std::string& what)
{
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        failed = true;
    }
}

pid_t StartPanel(const char* path, const std::string& display)
{
    const pid_t panel = ::fork();
    if (panel == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_LOGGING_RULES", "zentrik.port=true", 1); // the link's outage and return, on stderr
        ::execl(path, path, nullptr);
        std::perror("exec");
        ::_exit(127);
    }
    return panel;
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

// The label of the voltmeter showing text, once it does; empty after the timeout.
Accessible LabelShowing(const Accessible& app, const std::string& text, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (const Accessible& label : app.Find("Вольтметр", "panel").FindAll("", "label"))
            if (label.Name() == text)
                return label;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

// The program's message boxes on screen.
std::vector<Accessible> Boxes(const Accessible& app)
{
    std::vector<Accessible> boxes;
    for (const Accessible& window : app.Children())
        if (const std::string role = window.Role(); role == "alert" || role == "dialog")
            boxes.push_back(window);
    return boxes;
}

std::vector<std::string> BoxTexts(const Accessible& box)
{
    std::vector<std::string> texts;
    for (const Accessible& label : box.FindAll("", "label"))
        texts.push_back(label.Name());
    return texts;
}

std::string Joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& t : texts)
        all += (all.empty() ? "\"" : " | \"") + t + "\"";
    return all;
}

// Waits up to timeout for a box; then checks that it is the only one and shows
// one of texts, and presses its OK button. False when none came.
bool AcknowledgeOneBox(const Accessible& app, const std::vector<std::string>& texts,
                       std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Accessible> boxes;
    while ((boxes = Boxes(app)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    if (boxes.empty())
        return false;
    std::printf(
        "a box on screen %.2f s after the cause\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - (deadline - timeout)).count());
    std::this_thread::sleep_for(300ms); // a second box would be on screen by now
    boxes = Boxes(app);
    Check(boxes.size() == 1, std::to_string(boxes.size()) + " boxes on screen, not one");
    if (boxes.empty())
        return false;
    const auto shown = BoxTexts(boxes.front());
    std::printf("box (%s): %s\n", boxes.front().Role().c_str(), Joined(shown).c_str());
    Check(std::find_first_of(shown.begin(), shown.end(), texts.begin(), texts.end()) != shown.end(),
          "the box does not say " + Joined(texts));
    Check(boxes.front().Find("OK", "push button").Press(), "the box's OK button could not be pressed");
    const auto closing = std::chrono::steady_clock::now() + 30s;
    while (!Boxes(app).empty() && std::chrono::steady_clock::now() < closing)
        std::this_thread::sleep_for(50ms);
    Check(Boxes(app).empty(), "the box did not close on OK");
    return true;
}

// Watches for boxes for a while; the texts of any that came (each acknowledged).
std::vector<std::string> BoxesWithin(const Accessible& app, std::chrono::milliseconds span)
{
    std::vector<std::string> texts;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        for (const Accessible& box : Boxes(app)) {
            const auto shown = BoxTexts(box);
            texts.push_back(Joined(shown));
            box.Find("OK", "push button").Press();
        }
        std::this_thread::sleep_for(100ms);
    }
    return texts;
}

// Milliseconds of reads of the slider's value, one round trip to the window each.
std::string QueryTimes(const Accessible& slider, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
        times.push_back(zentrik::harness::TimeQuery([&] { (void)slider.Value(); }).count());
    std::sort(times.begin(), times.end());
    char text[80];
    std::snprintf(text, sizeof text, "median %.1f ms, max %.1f ms", times[times.size() / 2], times.back());
    return text;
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
    // The board answers polls with the current reading and notes when it first
    // sent a new one.
    std::atomic<int> reading{Reading};
    std::atomic<double> firstSent{0};
    int lastSent = -1;
    auto answer = [&](std::uint8_t b) {
        if (b != Poll)
            return -1;
        const int r = reading;
        if (r != lastSent) {
            lastSent = r;
            firstSent = MonotonicSeconds();
        }
        return r;
    };
    std::unique_ptr<Usbmon> usbmon;
    std::unique_ptr<GadgetEnd> board;
    if (acm) {
        // The driver sets the line coding when it probes the board and after that
        // only when it changes: usbmon listens before the board comes again.
        usbmon = std::make_unique<Usbmon>();
        if (!usbmon->Ok() || !PlugInBoard()) {
            std::printf("no usbmon, or the board did not come again\n");
            return 1;
        }
        board = std::make_unique<GadgetEnd>(answer);
    }

    // The desktop: an X server, a session bus with accessibility on.
    const double desktopFrom = MonotonicSeconds();
    const XServer x;
    if (!x.Running()) {
        std::printf("Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    const AccessibilityBus bus;
    if (!bus.Running()) {
        std::printf("the accessibility bus did not start\n");
        return 1;
    }
    std::printf("X server and accessibility bus up in %.1f s\n", MonotonicSeconds() - desktopFrom);

    TellHost("started");
    const double started = MonotonicSeconds();
    pid_t panel = StartPanel(argv[1], x.Display());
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
        // What the program asked the board for, as the host checks the FTDI adapter's:
        // 9600 8N1, and DTR and RTS down while it polls (the open's own pulse aside).
        Check(!h.Settings().empty(), "no SET_LINE_CODING seen");
        for (const std::string& setting : h.Settings())
            Check(setting == "baud 9600" || setting == "data N 8 1", "the board was asked for " + setting);
        if (!bytes.empty()) {
            Check(!h.RaisedAt(bytes.front().at), "DTR or RTS up at the first poll");
            Check(!h.RaisedAt(bytes.back().at), "DTR or RTS up at the last poll seen");
        }
        Check(h.LongestRaise() < 1.0, "DTR or RTS stayed up for " + std::to_string(h.LongestRaise()) + " s");
    } else if (AskHost(Com1Base, "running", 120s) != 1) {
        std::printf("no polls reached the host\n");
    }

    // The window as a screen reader sees it: the readings in Label2.
    const Accessible app = zentrik::harness::FindApplication(panel, 120s);
    if (!app) {
        std::printf("the program did not show up on the accessibility bus\n");
        return 1;
    }
    const Accessible label2 = LabelShowing(app, Readings[0].shown, 60s);
    Check(bool(label2), std::string("Label2 never showed \"") + Readings[0].shown + "\"");
    if (label2)
        std::printf("reading shown %.1f s after the program started\n", MonotonicSeconds() - started);
    const Accessible slider = app.Find("Яскравість", "scroll bar");
    Check(slider.Value() == 0.0, "the slider does not read 0 at start");
    std::printf("reads of the window while polling: %s\n", QueryTimes(slider, 5).c_str());
    // From the device sending a new reading to Label2 showing it. FTDI: the host
    // sends it at once on the request; the time counts from the request (an upper
    // bound: it includes the request's way to the host).
    for (const auto& r : Readings) {
        if (!label2 || r.value == Reading)
            continue;
        double sent = 0;
        if (acm) {
            reading = r.value;
        } else {
            sent = MonotonicSeconds();
            if (AskHost(Com1Base, "reading " + std::to_string(r.value)) != 1) {
                Check(false, "the host did not send the reading");
                break;
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        bool shown = false;
        while (!(shown = label2.Name() == r.shown) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        const double at = MonotonicSeconds();
        if (acm)
            sent = firstSent;
        Check(shown, std::string("Label2 never showed \"") + r.shown + "\"");
        std::printf("reading %d shown %.1f ms after the device sent it\n", r.value, (at - sent) * 1e3);
        std::printf("@z measured shown %.4f\n", at - sent);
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
    const double pulledAt = MonotonicSeconds();
    Check(AcknowledgeOneBox(app, PulledOut, 30s), "no box within 30 s of the pull-out");
    std::printf("box acknowledged %.2f s after the pull-out\n", MonotonicSeconds() - pulledAt);
    // The polls go on failing: no box of their own, and no spinning.
    const double cpu = CpuSeconds(panel);
    const auto more = BoxesWithin(app, 2s);
    const double spent = CpuSeconds(panel) - cpu;
    Check(more.empty(), "boxes for the failing polls: " + std::to_string(more.size()));
    for (const std::string& t : more)
        std::printf("  %s\n", t.c_str());
    const bool alive = Running(panel);
    std::printf(
        "after the pull-out: %s; %.1f ms of processor time in 2 s (%.1f ms in 2 s of polling before); "
        "threads %d before, %d after\n",
        alive ? "still running" : "ended", spent * 1e3, spentPolling * 1e3, threads,
        CountEntries("/proc/" + std::to_string(panel) + "/task"));
    std::printf("@z measured pulled-cpu %.4f\n", spent);
    if (!alive)
        return 1;
    Check(spent < 1.0, "the program spins after the pull-out");

    // The window still answers; a slider change is a send, which fails: its own box.
    std::printf("reads of the window after the pull-out: %s\n", QueryTimes(slider, 5).c_str());
    const std::string window =
        RunCommand(x.Display(), "xdotool search --onlyvisible --pid " + std::to_string(panel) + " | head -1")
            .output;
    RunCommand(x.Display(), "xdotool windowfocus --sync " + window + " key --window " + window + " End");
    Check(AcknowledgeOneBox(app, WriteFailed, 30s), "no box for the slider change");
    Check(slider.Value() == 100.0, "the slider did not move to its end (100 %)");
    const auto later = BoxesWithin(app, 1s);
    Check(later.empty(), "boxes after the slider's box: " + std::to_string(later.size()));
    for (const std::string& t : later)
        std::printf("  %s\n", t.c_str());

    // Put back while the program runs: it takes the device again through
    // /dev/com1 by itself, without a box, and polls with the line settings of
    // a first open. The device answers with a new reading from now on, so that
    // the label shows when the first reading after the return arrived.
    constexpr std::uint8_t Returned = 60;
    constexpr const char* ReturnedShown = "2,40 В";
    reading = Returned;
    double returnedAt = 0;
    const double reloaded = MonotonicSeconds(); // the board's requests from here on are its return's
    if (acm) {
        board->Stop();
        if (!PlugInBoard()) {
            std::printf("the board did not come back\n");
            return 1;
        }
        returnedAt = MonotonicSeconds();
        board = std::make_unique<GadgetEnd>(answer);
    } else {
        if (AskHost(Com1Base, "replug " + std::to_string(Returned)) != 1 || !WaitForNode(node, true, 30s)) {
            std::printf("the adapter did not come back\n");
            return 1;
        }
        returnedAt = MonotonicSeconds();
    }
    std::printf("/dev/com1 -> %s\n", std::filesystem::read_symlink("/dev/com1").c_str());
    const Accessible shownAgain = LabelShowing(app, ReturnedShown, 60s);
    const double shownAt = MonotonicSeconds();
    Check(bool(shownAgain),
          std::string("no reading after the return: Label2 never showed \"") + ReturnedShown + "\"");
    if (shownAgain) {
        std::printf("first reading shown %.3f s after %s appeared again\n", shownAt - returnedAt,
                    node.c_str());
        std::printf("@z measured returned-shown %.4f\n", shownAt - returnedAt);
    }
    if (acm) {
        // The first poll after the return, and what the board was asked for since.
        const auto bytes = board->Received();
        if (!bytes.empty()) {
            std::printf("first byte after the return 0x%02x, %.3f s after %s appeared again\n",
                        bytes.front().value, bytes.front().at - returnedAt, node.c_str());
            const LineHistory h = usbmon->History();
            int settings = 0;
            for (const LineRequest& r : h.requests) {
                if (r.kind != LineRequest::Settings || r.at < reloaded)
                    continue;
                ++settings;
                Check(r.setting == "baud 9600" || r.setting == "data N 8 1",
                      "after the return the board was asked for " + r.setting);
            }
            std::printf("%d line setting(s) asked for since the board's reload\n", settings);
            double firstPoll = 0;
            for (std::size_t i = 0; i < bytes.size() && firstPoll == 0; ++i)
                if (bytes[i].value == Poll)
                    firstPoll = bytes[i].at;
            std::printf("first poll %.3f s, the new reading first sent %.3f s after %s appeared again\n",
                        firstPoll - returnedAt, firstSent - returnedAt, node.c_str());
            Check(firstPoll != 0 && !h.RaisedAt(firstPoll),
                  "DTR or RTS up at the first poll after the return");
            Check(!h.RaisedAt(bytes.back().at), "DTR or RTS up at the last poll after the return");
            Check(h.LongestRaise() < 1.0,
                  "DTR or RTS stayed up for " + std::to_string(h.LongestRaise()) + " s");
        } else {
            Check(false, "no byte reached the board after its return");
        }
    }
    const auto afterReturn = BoxesWithin(app, 1s);
    Check(afterReturn.empty(), "boxes after the return: " + std::to_string(afterReturn.size()));
    for (const std::string& t : afterReturn)
        std::printf("  %s\n", t.c_str());

    const int status = Terminate(panel);
    std::printf("the program exited with status %d\n", status);
    Check(status == 0, "the program did not end with status 0");
    return failed ? 1 : 0;
}
