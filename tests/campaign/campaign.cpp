// Every system call that the real zentrik makes on its port, failed one at a
// time by strace's fault injection, at every point where it is made: the first
// call, while polling, during a slider move, at Close, and from some point on.
// Each case runs the program under Xvfb and a window manager, in a private
// mount namespace whose /dev/ttyS0 is the simulated device's pseudo-terminal,
// and checks: no crash and no hang, the boxes (none for an error to ride over,
// else one per outage with its text and code), nothing lost after a transient
// error, and nothing left behind at exit. One line per case, then a summary.
//
//   zentrik-campaign [--cut ci|asan|all] [--only TEXT]
//
// ZENTRIK_CAMPAIGN_KEEP=1 keeps strace's log of every case; ZENTRIK_EXECUTABLE runs
// another copy of the program.
//
// The exit status is 0 when every case passed.
#include "Accessibility.h"
#include "DeviceProtocol.h"
#include "DeviceSim.h"
#include "PanelProcess.h"
#include "Waiting.h"
#include "WindowManager.h"
#include "XServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using zentrik::harness::AccessibilityBus;
using zentrik::harness::Accessible;
using zentrik::harness::PanelProcess;
using zentrik::harness::RunCommand;
using zentrik::harness::WindowManager;
using zentrik::harness::XServer;
using zentrik::test::WaitUntil;

namespace
{

// Where in the program's run the failing call is.
enum class Moment { First, Polling, Slider, Close, Lasting };

const char* MomentName(Moment m)
{
    switch (m) {
    case Moment::First:
        return "first";
    case Moment::Polling:
        return "polling";
    case Moment::Slider:
        return "slider";
    case Moment::Close:
        return "close";
    case Moment::Lasting:
        return "lasting";
    }
    return "?";
}

// What the program's link does with the call at that point, and so the box it
// owes: its message, or none for an error to ride over.
struct Case {
    std::string label;   // the call as the line names it ("ioctl TCFLSH")
    std::string syscall; // strace's name for it
    int error;
    Moment moment;
    int nth;         // the call's occurrence on the port (strace counts per system call)
    bool silent;     // the device sends nothing: no reads, so the counts up to Close are fixed
    std::string box; // the message the box shows; empty: no box
    // A box due at Close besides (every ioctl failing from some point on fails the purge too).
    std::string closeBox;
    // The exclusive flag may stay: TIOCNXCL itself failed. The kernel fails it
    // only on a line that has hung up, and such a line's flag goes with its
    // last close; here the device's end is still open and keeps it.
    bool flagMayStay = false;
};

// The codes of the README's table of boxes, by errno.
int ReadmeCode(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return 2;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EIO:
        return 5;
    case EBADF:
        return 6;
    case EINVAL:
        return 87;
    case ETIMEDOUT:
        return 121;
    case EMFILE:
    case ENFILE:
        return 4;
    case ENOMEM:
        return 8;
    case ENOTTY:
        return 1;
    default:
        return 31;
    }
}

std::string ErrnoName(int error)
{
    static const std::map<int, std::string> names = {
        {EIO, "EIO"},       {EINTR, "EINTR"},        {EAGAIN, "EAGAIN"}, {ENXIO, "ENXIO"},
        {ENODEV, "ENODEV"}, {EBADF, "EBADF"},        {ENOMEM, "ENOMEM"}, {EPERM, "EPERM"},
        {EACCES, "EACCES"}, {ENOENT, "ENOENT"},      {EBUSY, "EBUSY"},   {EMFILE, "EMFILE"},
        {ENFILE, "ENFILE"}, {EINVAL, "EINVAL"},      {ENOLCK, "ENOLCK"}, {ENOTTY, "ENOTTY"},
        {ENOSPC, "ENOSPC"}, {ETIMEDOUT, "ETIMEDOUT"}};
    const auto found = names.find(error);
    return found != names.end() ? found->second : std::to_string(error);
}

// The box text for a message and an errno, as the central error display shows it.
std::string BoxText(const std::string& message, int error)
{
    return message + " (win error code: " + std::to_string(ReadmeCode(error)) + ")";
}

bool RideOver(const Case& c)
{
    return c.box.empty();
}

const std::string OpenFailed = "Unable to open com port";
const std::string WriteFailed = "WriteFile function failed";
const std::string ReadFailed = "ReadFile function failed";
const std::string SetStateFailed = "SetCommState function failed";
const std::string PurgeFailed = "PurgeComm function failed";
const std::string ClearComFailed = "ClearCommError function failed";
const std::string ModemStatFailed = "GetCommModemStatus function failed";

// The calls on the port, in the order a run makes them (strace -P on the
// port, an answering device, then a termination request):
//   newfstatat       the check for another holder (by path)
//   openat           the open
//   ioctl #1         TIOCGEXCL: another program's exclusive flag
//   flock #1         LOCK_EX|LOCK_NB
//   ioctl #2         TIOCMBIC: DTR and RTS down straight after the open
//   ioctl #3         TIOCEXCL
//   ioctl #4 to #7   TCGETS, TCSETS, TCGETS (tcsetattr), TCGETS (the settings read back)
//   ioctl #8         TIOCMBIC: the modem lines as the settings say
//   ioctl #9         TCFLSH: empty queues
//   ioctl #10        TIOCMGET: the modem-status lines
//   poll             the watcher's wait (the port and its waker), a write's wait for room,
//                    the hang-up check at Close
//   write            every poll byte and brightness byte
//   ioctl FIONREAD   counting waiting bytes, around every received-data event
//   read             one byte per received-data event
//   ioctl TCFLSH, TIOCNXCL; flock #2 LOCK_UN; close   at Close
// strace counts the calls of each thread apart: the watcher makes only polls
// (and, checking a queue slowly, FIONREAD). With a silent device nothing is
// read, so at Close ioctl #11 and #12 are TCFLSH and TIOCNXCL.
std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    const auto add = [&](std::string label, std::string syscall, std::vector<int> errors, Moment moment,
                         int nth, bool silent, const std::string& message, std::vector<int> rideOver = {},
                         std::map<int, int> shownAs = {}) {
        for (const int e : errors) {
            const bool ride = std::find(rideOver.begin(), rideOver.end(), e) != rideOver.end();
            const int shown = shownAs.count(e) != 0 ? shownAs[e] : e;
            cases.push_back({label, syscall, e, moment, nth, silent,
                             ride ? std::string() : BoxText(message, shown), "", false});
        }
    };
    using M = Moment;
    // Open. A failure leaves the port closed: one box, then polls fail quietly (same outage).
    // A node with no port behind it (EIO from the open or the first ioctl) is
    // "no such port"; a lock that another holds is "in use".
    add("newfstatat", "newfstatat", {ENOENT, EACCES, ENOMEM}, M::First, 1, false, OpenFailed);
    add("openat", "openat", {EINTR, ENOENT, EACCES, EPERM, EBUSY, ENXIO, ENODEV, EIO, ENOMEM, EMFILE, ENFILE},
        M::First, 1, false, OpenFailed, {EINTR}, {{EIO, ENODEV}});
    // Another program's exclusive flag is only looked for: a failure to look is no holder.
    add("ioctl TIOCGEXCL", "ioctl", {EIO, ENOTTY}, M::First, 1, false, "", {EIO, ENOTTY});
    add("flock LOCK_EX", "flock", {EWOULDBLOCK, ENOLCK, ENOMEM}, M::First, 1, false, OpenFailed, {},
        {{EWOULDBLOCK, EBUSY}});
    add("ioctl TIOCMBIC (at open)", "ioctl", {EIO}, M::First, 2, false, OpenFailed, {}, {{EIO, ENODEV}});
    add("ioctl TIOCEXCL", "ioctl", {EIO}, M::First, 3, false, OpenFailed);
    // tcsetattr looks at the settings before and after it sets them; the C
    // library goes on without either look.
    add("ioctl TCGETS (tcsetattr, before)", "ioctl", {EIO}, M::First, 4, false, "", {EIO});
    add("ioctl TCSETS", "ioctl", {EIO, EINTR, EINVAL}, M::First, 5, false, SetStateFailed, {EINTR});
    add("ioctl TCGETS (tcsetattr, after)", "ioctl", {EIO}, M::First, 6, false, "", {EIO});
    add("ioctl TCGETS (read back)", "ioctl", {EIO}, M::First, 7, false, SetStateFailed);
    add("ioctl TIOCMBIC (settings)", "ioctl", {EIO}, M::First, 8, false, SetStateFailed);
    add("ioctl TCFLSH", "ioctl", {EIO, EINTR}, M::First, 9, false, PurgeFailed, {EINTR});
    add("ioctl TIOCMGET", "ioctl", {EIO}, M::First, 10, false, ModemStatFailed);
    // The first of the running calls.
    add("poll", "poll", {EINTR, ENOMEM}, M::First, 1, false, ReadFailed, {EINTR});
    add("write", "write", {EINTR, EAGAIN, EIO}, M::First, 1, false, WriteFailed, {EINTR, EAGAIN});
    add("ioctl FIONREAD", "ioctl", {EIO}, M::First, 11, false, ClearComFailed);
    add("read", "read", {EINTR, EAGAIN, EIO}, M::First, 1, false, ReadFailed, {EINTR, EAGAIN});
    // While polling: some seconds in.
    add("poll", "poll", {EINTR, ENOMEM}, M::Polling, 40, false, ReadFailed, {EINTR});
    add("write", "write", {EINTR, EAGAIN, EIO}, M::Polling, 40, false, WriteFailed, {EINTR, EAGAIN});
    add("ioctl FIONREAD", "ioctl", {EIO}, M::Polling, 60, false, ClearComFailed);
    add("read", "read", {EINTR, EAGAIN, EIO}, M::Polling, 30, false, ReadFailed, {EINTR, EAGAIN});
    // During a slider move: a brightness byte's write.
    add("write", "write", {EINTR, EAGAIN, EIO}, M::Slider, 0, false, WriteFailed, {EINTR, EAGAIN});
    // At Close: a failed purge is reported; the port is given back regardless.
    // strace counts each thread's calls apart: the user-interface thread's first
    // poll is the hang-up check at Close, and the watcher's first wait fails too.
    add("poll", "poll", {EINTR}, M::Close, 1, true, "", {EINTR});
    add("ioctl TCFLSH", "ioctl", {EINTR, EIO}, M::Close, 11, true, PurgeFailed, {EINTR});
    add("ioctl TIOCNXCL", "ioctl", {EIO}, M::Close, 12, true, "", {EIO});
    cases.back().flagMayStay = true;
    add("flock LOCK_UN", "flock", {ENOLCK}, M::Close, 2, true, "", {ENOLCK});
    add("close", "close", {EINTR, EIO}, M::Close, 1, true, "", {EINTR, EIO});
    // Lasting: every call from some point on. One box for the outage.
    add("write", "write", {EIO}, M::Lasting, 40, false, WriteFailed);
    add("read", "read", {EIO}, M::Lasting, 30, false, ReadFailed);
    add("ioctl FIONREAD", "ioctl", {EIO}, M::Lasting, 60, false, ClearComFailed);
    cases.back().closeBox = BoxText(PurgeFailed, EIO);
    cases.back().flagMayStay = true;
    add("poll", "poll", {ENOMEM}, M::Lasting, 40, false, ReadFailed);
    return cases;
}

std::string Describe(const Case& c)
{
    return c.label + " " + ErrnoName(c.error) + " " + MomentName(c.moment);
}

// A case's outcome: empty when it passed, else what went wrong.
struct Outcome {
    std::vector<std::string> faults;
    std::vector<std::string> boxes;
    std::string note;
};

std::string Executable()
{
    const char* other = std::getenv("ZENTRIK_EXECUTABLE");
    return other != nullptr && *other != '\0' ? other : ZENTRIK_EXE;
}

int ThreadCount(pid_t pid)
{
    int count = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* e = readdir(dir))
            count += e->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// The boxes on screen, read and acknowledged as a screen reader user does:
// the text of the message, then the OK button pressed.
class BoxReader
{
public:
    explicit BoxReader(const Accessible& app) : app_(app) {}

    // Acknowledges every box on screen, recording its text; returns how many.
    int AcknowledgeAll(std::vector<std::string>& texts)
    {
        int acknowledged = 0;
        for (int round = 0; round < 10; ++round) {
            const auto labels = app_.FindAll("", "label");
            std::optional<std::string> text;
            // A box's message: the link's end in their code, any other says "error".
            for (const Accessible& label : labels) {
                const std::string name = label.Name();
                if (name.find("(win error code:") != std::string::npos ||
                    name.find("rror") != std::string::npos) {
                    text = name;
                    break;
                }
            }
            if (!text)
                return acknowledged;
            texts.push_back(*text);
            ++acknowledged;
            const Accessible ok = app_.Find("OK", "push button");
            if (!ok || !ok.Press())
                return acknowledged;
            // Gone before the next look, so a box seen again is a new one.
            WaitUntil(
                [&] {
                    for (const Accessible& label : app_.FindAll("", "label"))
                        if (label.Name() == *text)
                            return false;
                    return true;
                },
                10s, 20ms);
        }
        return acknowledged;
    }

    // Acknowledges boxes for a span of time.
    void Watch(std::chrono::milliseconds span, std::vector<std::string>& texts)
    {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            AcknowledgeAll(texts);
            std::this_thread::sleep_for(50ms);
        }
    }

private:
    Accessible app_;
};

std::size_t Polls(const zentrik::sim::DeviceSim& device, std::size_t from = 0)
{
    const auto bytes = device.Received(from);
    return static_cast<std::size_t>(std::count_if(
        bytes.begin(), bytes.end(), [](const auto& b) { return b.value == zentrik::PollRequest; }));
}

std::vector<int> Brightness(const zentrik::sim::DeviceSim& device, std::size_t from = 0)
{
    std::vector<int> bytes;
    for (const auto& b : device.Received(from))
        if (b.value != zentrik::PollRequest)
            bytes.push_back(b.value);
    return bytes;
}

// Polls that reached the device per second over the span (a span to count over).
double PollRate(const zentrik::sim::DeviceSim& device, std::chrono::milliseconds span)
{
    const std::size_t before = device.ReceivedCount();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(Polls(device, before)) / seconds;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The injected calls in strace's log.
std::vector<std::string> InjectedLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("(INJECTED)") != std::string::npos)
            lines.push_back(line);
    return lines;
}

class Campaign
{
public:
    Campaign(XServer& x, std::string logDir) : x_(x), logDir_(std::move(logDir)) {}

    // try_ moves the slider case's aim, when its last try met a poll byte.
    Outcome Run(const Case& c, int try_ = 0)
    {
        Outcome out;
        zentrik::sim::DeviceSimOptions options;
        options.silent = c.silent;
        zentrik::sim::DeviceSim device(options);
        const std::string log = logDir_ + "/strace.log";
        unlink(log.c_str());
        // A key whose release went to a box that closed on its press stays down in
        // the server, and its repeats would move the next case's slider.
        RunCommand(x_.Display(), "xdotool keyup Right Return 2>/dev/null");

        const bool slider = c.moment == Moment::Slider;
        // The slider's case aims at a write in a burst of key presses, a few
        // seconds in; the log then says whether it met a brightness byte.
        const int nth = slider ? 60 + 5 * try_ : c.nth;
        const std::string when = std::to_string(nth) + (c.moment == Moment::Lasting ? "+" : "");
        const std::vector<std::string> strace = {"strace",
                                                 "-f",
                                                 "-D",
                                                 "-qq",
                                                 "-xx",
                                                 "-o",
                                                 log,
                                                 "-P",
                                                 "/dev/ttyS0",
                                                 "-P",
                                                 device.SlavePath(),
                                                 "-e",
                                                 "inject=" + c.syscall + ":error=" + ErrnoName(c.error) +
                                                     ":when=" + when};
        PanelProcess panel(Executable(), x_.Display(), device.SlavePath(), strace);
        const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 60s);
        if (!app) {
            out.faults.push_back(panel.Exited(0ms) ? "ended before its window came"
                                                   : "never reached the screen");
            Finish(panel, c, device, out);
            return out;
        }
        BoxReader boxes(app);

        std::vector<int> keys; // brightness bytes the slider should have sent
        switch (c.moment) {
        case Moment::First:
        case Moment::Close:
            boxes.Watch(2s, out.boxes);
            break;
        case Moment::Polling:
        case Moment::Lasting: {
            // Until the call has failed: a lasting failure may stop the traffic counted here.
            const std::size_t reach = static_cast<std::size_t>(c.moment == Moment::Polling ? nth + 10 : nth);
            const bool reached = WaitUntil(
                [&] {
                    boxes.AcknowledgeAll(out.boxes);
                    return device.ReceivedCount() >= reach || device.SentCount() >= reach;
                },
                30s, 50ms);
            if (!reached && c.moment == Moment::Polling)
                out.faults.push_back("the run never got that far");
            boxes.Watch(c.moment == Moment::Polling ? 2s : 4s, out.boxes);
            break;
        }
        case Moment::Slider: {
            WaitUntil(
                [&] {
                    boxes.AcknowledgeAll(out.boxes);
                    return device.ReceivedCount() + 15 >= static_cast<std::size_t>(nth);
                },
                30s, 5ms);
            const std::size_t from = device.ReceivedCount();
            const int presses = 80;
            std::string command =
                "xdotool search --onlyvisible --name '^Zentrik$' windowfocus --sync key --delay 5";
            for (int i = 0; i < presses; ++i) {
                command += " Right";
                keys.push_back(zentrik::BrightnessCommand(i + 1));
            }
            RunCommand(x_.Display(), command + " 2>/dev/null");
            boxes.Watch(2s, out.boxes);
            const auto sent = Brightness(device, from);
            if (RideOver(c) && sent != keys)
                out.faults.push_back("brightness bytes lost or out of order (" + std::to_string(sent.size()) +
                                     " of " + std::to_string(keys.size()) + ")");
            break;
        }
        }

        if (!slider && !Brightness(device).empty())
            out.faults.push_back("brightness bytes sent without a slider move");

        // Nothing lost and no hang: polls reach the device, readings are taken,
        // and the window answers a screen reader within 1 s.
        if (c.moment != Moment::Lasting && c.moment != Moment::Close && !c.silent) {
            // The link is open unless the case's box is an open's (its settings or first purge included).
            const bool opened =
                !(c.moment == Moment::First && !RideOver(c) && c.box.rfind(OpenFailed, 0) == 0) &&
                c.box.rfind(SetStateFailed, 0) != 0 && c.box.rfind(PurgeFailed, 0) != 0;
            if (opened) {
                const double rate = PollRate(device, 1s);
                if (rate < 10.0)
                    out.faults.push_back("polls at " + std::to_string(rate).substr(0, 4) + " per second");
                if (device.Unread() > 8)
                    out.faults.push_back("readings no longer taken (" + std::to_string(device.Unread()) +
                                         " unread)");
            }
        }
        const Accessible scrollBar = app.Find("", "scroll bar");
        const auto answer = zentrik::harness::TimeQuery([&] { (void)scrollBar.Value(); });
        if (answer > 1s)
            out.faults.push_back("the window took " + std::to_string(static_cast<int>(answer.count())) +
                                 " ms to answer");
        boxes.AcknowledgeAll(out.boxes);

        Finish(panel, c, device, out, &boxes);

        const auto injected = InjectedLines(ReadFile(log));
        if (injected.empty())
            out.faults.push_back("no call was failed");
        if (slider && !injected.empty()) {
            out.note = injected.front().find("\"\\x02\"") != std::string::npos ? "met a poll byte"
                                                                               : "met a brightness byte";
        }
        if (!logDir_.empty() && std::getenv("ZENTRIK_CAMPAIGN_KEEP") != nullptr) {
            const std::string keep = logDir_ + "/" + std::to_string(++kept_) + ".log";
            rename(log.c_str(), keep.c_str());
        }

        // The boxes: none to ride over an error, otherwise one for the outage.
        std::vector<std::string> expected;
        if (!c.box.empty())
            expected.push_back(c.box);
        if (!c.closeBox.empty())
            expected.push_back(c.closeBox);
        if (out.boxes != expected) {
            const auto join = [](const std::vector<std::string>& texts) {
                std::string joined;
                for (const auto& t : texts)
                    joined += (joined.empty() ? "" : " | ") + t;
                return joined;
            };
            out.faults.push_back("boxes [" + join(out.boxes) + "], expected [" + join(expected) + "]");
        }
        return out;
    }

private:
    // A termination request to the program itself (not to strace), then: status
    // 0, no extra thread before it, and the port given back.
    void Finish(PanelProcess& panel, const Case& c, const zentrik::sim::DeviceSim& device, Outcome& out,
                BoxReader* boxes = nullptr)
    {
        const int threads = ThreadCount(panel.Pid());
        if (threads > threads_ && threads_ > 0)
            out.faults.push_back(std::to_string(threads) + " threads, where a run without a failure has " +
                                 std::to_string(threads_));
        kill(panel.Pid(), SIGTERM);
        const bool ended = WaitUntil(
            [&] {
                if (boxes != nullptr)
                    boxes->AcknowledgeAll(out.boxes);
                return panel.Exited(0ms);
            },
            30s, 50ms);
        if (!ended) {
            out.faults.push_back("still running 30 s after a termination request");
            return;
        }
        if (panel.Status() != 0)
            out.faults.push_back(panel.Status() < 0 ? "died by a signal"
                                                    : "exit status " + std::to_string(panel.Status()));
        // strace runs beside it as a grandchild: reap it once it has ended.
        WaitUntil([] { return waitpid(-1, nullptr, WNOHANG) <= 0; }, 10s, 20ms);
        const int fd = open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            out.faults.push_back(std::string("the port does not open again: ") + std::strerror(errno));
            return;
        }
        int exclusive = -1;
        ioctl(fd, TIOCGEXCL, &exclusive);
        if (exclusive != 0 && !c.flagMayStay)
            out.faults.push_back("the port's exclusive flag was left set");
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            out.faults.push_back("the port was left locked");
        close(fd);
    }

public:
    // Threads of a run without a failure, polling an answering device: no case may leave more.
    bool MeasureThreads()
    {
        zentrik::sim::DeviceSim device;
        PanelProcess panel(Executable(), x_.Display(), device.SlavePath());
        const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 60s);
        if (!app || !device.WaitForReceived(20, 30s))
            return false;
        threads_ = ThreadCount(panel.Pid());
        kill(panel.Pid(), SIGTERM);
        return panel.Exited(30s) && panel.Status() == 0;
    }

private:
    XServer& x_;
    int threads_ = 0;
    std::string logDir_;
    int kept_ = 0;
};

// The cuts that CI runs: a case of each kind of outcome at each moment,
// every case that a fault was found by, and on the sanitizer build a few.
const std::vector<std::string>& CutCases(const std::string& cut)
{
    static const std::vector<std::string> ci = {
        "openat EINTR first",       "openat EBUSY first",       "ioctl TCSETS EIO first",
        "ioctl TCSETS EINTR first", "ioctl TIOCMGET EIO first", "write EAGAIN first",
        "write EAGAIN polling",     "write EIO polling",        "read EIO polling",
        "read EAGAIN polling",      "poll ENOMEM polling",      "ioctl FIONREAD EIO polling",
        "write EINTR slider",       "write EIO slider",         "ioctl TCFLSH EIO close",
        "close EIO close",          "ioctl TIOCNXCL EIO close", "read EIO lasting",
        "write EIO lasting"};
    static const std::vector<std::string> asan = {"write EAGAIN first", "write EIO polling",
                                                  "poll ENOMEM polling", "ioctl TCFLSH EIO close",
                                                  "read EIO lasting"};
    return cut == "asan" ? asan : ci;
}

bool InCut(const Case& c, const std::string& cut)
{
    if (cut == "all")
        return true;
    const auto& chosen = CutCases(cut);
    return std::find(chosen.begin(), chosen.end(), Describe(c)) != chosen.end();
}

} // namespace

int main(int argc, char** argv)
{
    std::string cut = "all";
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--cut")
            cut = argv[i + 1];
        else if (option == "--only")
            only = argv[i + 1];
    }
    if (const auto reason = PanelProcess::Unavailable()) {
        std::printf("skipped: %s\n", reason->c_str());
        return 0;
    }
    if (!zentrik::harness::HaveProgram("strace") || !zentrik::harness::HaveProgram("Xvfb") ||
        !zentrik::harness::HaveProgram("xdotool") || !AccessibilityBus::Available()) {
        std::printf("skipped: needs strace, Xvfb, xdotool and the accessibility bus\n");
        return 0;
    }
    // strace runs as a grandchild of this process: it is reaped here when it ends.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A sanitizer report ends the program with a failure; the leak check, which
    // needs to trace the program itself, cannot run under strace.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);

    char dir[] = "/tmp/zentrik-campaign.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    XServer x;
    WindowManager wm(x.Display());
    AccessibilityBus bus;
    if (!x.Running() || !wm.Running() || !bus.Running()) {
        std::printf("the X server, window manager or accessibility bus did not start\n");
        return 1;
    }
    Campaign campaign(x, dir);
    if (!campaign.MeasureThreads()) {
        std::printf("the program does not run without a failure\n");
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    int run = 0, failed = 0;
    for (const Case& c : AllCases()) {
        const std::string name = Describe(c);
        if (!InCut(c, cut) || (!only.empty() && name.find(only) == std::string::npos))
            continue;
        ++run;
        Outcome out = campaign.Run(c);
        // A slider case whose failed write carried a poll byte is tried again, aimed elsewhere.
        for (int again = 1; again < 3 && out.note == "met a poll byte"; ++again)
            out = campaign.Run(c, again);
        std::string line = name;
        line.resize(std::max<std::size_t>(line.size(), 46), ' ');
        if (out.faults.empty()) {
            line += "ok   ";
            for (const auto& b : out.boxes)
                line += b + (&b == &out.boxes.back() ? "" : " | ");
            if (out.boxes.empty())
                line += "no box";
        } else {
            ++failed;
            line += "FAIL";
            for (const auto& f : out.faults)
                line += "; " + f;
        }
        if (!out.note.empty())
            line += " (" + out.note + ")";
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    // A cut whose names no longer match the table would shrink without a word.
    if (cut != "all" && only.empty() && static_cast<std::size_t>(run) != CutCases(cut).size()) {
        std::printf("the %s cut names %zu cases, of which %d are in the table\n", cut.c_str(),
                    CutCases(cut).size(), run);
        ++failed;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("campaign (%s): %d cases, %d passed, %d failed, %.0f s\n", cut.c_str(), run, run - failed,
                failed, seconds);
    if (std::getenv("ZENTRIK_CAMPAIGN_KEEP") == nullptr)
        RunCommand(x.Display(), std::string("rm -rf ") + dir);
    else
        std::printf("strace logs in %s\n", dir);
    return failed == 0 ? 0 : 1;
}
