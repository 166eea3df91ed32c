// The real zentrik executable, run as a user runs it: under a private X server,
// in a private mount namespace whose /dev/ttyS0 is the simulated device's
// pseudo-terminal (or /dev/null), driven with xdotool and watched on screen.
#include "Accessibility.h"
#include "ComPort.h"
#include "DeviceProtocol.h"
#include "DeviceSim.h"
#include "PanelProcess.h"
#include "PollCadence.h"
#include "Waiting.h"
#include "WindowManager.h"
#include "XServer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using zentrik::harness::AccessibilityBus;
using zentrik::harness::Accessible;
using zentrik::harness::HaveProgram;
using zentrik::harness::PanelProcess;
using zentrik::harness::RunCommand;
using zentrik::harness::WindowManager;
using zentrik::harness::XServer;
using zentrik::test::PollsAtTheDesignedCadence;
using zentrik::test::WaitUntil;

namespace
{

// Each look at the screen runs a program: not too often.
constexpr auto LookEvery = 20ms;

// The program under test: the build's own, or another copy of it (an installed one).
std::string Executable()
{
    const char* other = std::getenv("ZENTRIK_EXECUTABLE");
    return other != nullptr && *other != '\0' ? other : ZENTRIK_EXE;
}

// The Windows build run under Wine (ZENTRIK_UNDER_WINE set): Wine serves no
// accessibility bus, sends a Windows program no POSIX signals and gives a
// pseudo-terminal no exclusivity, so the checks that rest on those are left out.
bool UnderWine()
{
    const char* wine = std::getenv("ZENTRIK_UNDER_WINE");
    return wine != nullptr && *wine != '\0';
}

constexpr int MainWidth = 976;
constexpr int MainHeight = 800;
// Label2 sits at 120, 176 inside Panel2 (504, 8); the area it can grow into.
const QRect Label2Area(624, 184, 330, 130);
// The middle of the exit button (512, 472, 441 × 305).
constexpr int ExitX = 732;
constexpr int ExitY = 624;

class EndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (const auto reason = PanelProcess::Unavailable())
            skip_ = *reason;
        else if (!HaveProgram("Xvfb") || !HaveProgram("xdotool") || !HaveProgram("openbox") ||
                 !AccessibilityBus::Available())
            skip_ = "needs Xvfb, xdotool, openbox and the accessibility bus";
        if (!skip_.empty())
            return;
        x_ = new XServer;
        if (!x_->Running()) {
            failure_ = "Xvfb did not start";
            return;
        }
        setenv("DISPLAY", x_->Display().c_str(), 1);
        // Made before the accessibility bus, so the test itself stays off it: a
        // read of its own widgets would wait on its own blocked thread.
        static int argc = 1;
        static char name[] = "test_e2e";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv, QGuiApplication::ApplicationFlags);
        wm_ = new WindowManager(x_->Display());
        if (!wm_->Running()) {
            failure_ = "the window manager did not start";
            return;
        }
        bus_ = new AccessibilityBus;
        if (!bus_->Running()) {
            failure_ = "the accessibility bus did not start";
            return;
        }
    }
    static void TearDownTestSuite()
    {
        delete app_;
        delete bus_;
        delete wm_;
        delete x_;
    }
    void SetUp() override
    {
        // A machine without the means is a skip; a helper that is there but does
        // not start is a failure.
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        if (!failure_.empty())
            GTEST_FAIL() << failure_;
        // A box that closes on the key press can leave Return held down in the
        // server, which would accept the next test's boxes at once.
        Xdo("keyup Return");
    }

    static std::string Xdo(const std::string& arguments)
    {
        return RunCommand(x_->Display(), "xdotool " + arguments + " 2>/dev/null").output;
    }
    // Visible top-level windows of the given size, as X window ids.
    static std::vector<unsigned long> Windows(int width, int height, bool sized)
    {
        std::vector<unsigned long> found;
        const std::string ids = Xdo("search --onlyvisible --name 'entrik'");
        std::size_t start = 0;
        while (start < ids.size()) {
            const std::size_t end = ids.find('\n', start);
            const unsigned long id = std::stoul(ids.substr(start, end - start));
            const QImage shot = Grab(id, QRect());
            const bool match = shot.width() == width && shot.height() == height;
            if (match == sized)
                found.push_back(id);
            start = end == std::string::npos ? ids.size() : end + 1;
        }
        return found;
    }
    static QImage Grab(unsigned long window, QRect area)
    {
        if (area.isNull())
            return app_->primaryScreen()->grabWindow(window).toImage();
        return app_->primaryScreen()
            ->grabWindow(window, area.x(), area.y(), area.width(), area.height())
            .toImage();
    }
    static std::optional<unsigned long> WaitForMainWindow()
    {
        std::optional<unsigned long> id;
        WaitUntil(
            [&] {
                const auto found = Windows(MainWidth, MainHeight, true);
                if (!found.empty())
                    id = found.front();
                return id.has_value();
            },
            30s, LookEvery);
        return id;
    }
    static void Click(unsigned long window, int x, int y)
    {
        Xdo("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
            std::to_string(y) + " click 1");
    }

    static std::vector<std::uint8_t> Brightness(const zentrik::sim::DeviceSim& device)
    {
        std::vector<std::uint8_t> bytes;
        for (const auto& b : device.Received())
            if (b.value != zentrik::PollRequest)
                bytes.push_back(b.value);
        return bytes;
    }

    // Presses Return on every box on screen; returns their windows.
    static std::vector<unsigned long> AcknowledgeBoxes()
    {
        const auto boxes = Windows(MainWidth, MainHeight, false);
        for (const unsigned long box : boxes) {
            const std::string id = std::to_string(box);
            Xdo("windowfocus --sync " + id + " key --window " + id + " Return");
        }
        return boxes;
    }
    static std::size_t BoxesOnScreen() { return Windows(MainWidth, MainHeight, false).size(); }

    // Poll bytes the device received per second over the span.
    static inline std::string skip_;
    static inline std::string failure_;
    static inline XServer* x_ = nullptr;
    static inline WindowManager* wm_ = nullptr;
    static inline AccessibilityBus* bus_ = nullptr;
    static inline QGuiApplication* app_ = nullptr;
};

TEST_F(EndToEnd, PanelDrivesTheDeviceAndShowsItsReadings)
{
    zentrik::sim::DeviceSimOptions options;
    options.silent = true; // readings come only when the test sends them
    zentrik::sim::DeviceSim device(options);
    PanelProcess panel(Executable(), x_->Display(), device.SlavePath());

    const auto window = WaitForMainWindow();
    ASSERT_TRUE(window) << "the main window never appeared";
    const std::string win = std::to_string(*window);

    // Polls at about 20 per second, and nothing else before the slider moves.
    ASSERT_TRUE(device.WaitForReceived(3, 10s));
    EXPECT_TRUE(PollsAtTheDesignedCadence(device));
    EXPECT_TRUE(Brightness(device).empty()) << "a brightness byte was sent before the slider moved";

    // A screen reader finds the slider at 0 and its label reading "0 %".
    if (!UnderWine()) {
        const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 30s);
        ASSERT_TRUE(app) << "the program did not show up on the accessibility bus";
        EXPECT_EQ(app.Find("", "scroll bar").Value(), 0.0);
        EXPECT_TRUE(app.Find("0 %", "label"));
    }

    // Keys reach the slider, which has the focus: End, Left, Home.
    Xdo("windowfocus --sync " + win);
    const std::vector<std::pair<const char*, std::uint8_t>> keys = {
        {"End", 250}, {"Left", 249}, {"Home", 17}};
    std::vector<std::uint8_t> expected;
    for (const auto& [key, byte] : keys) {
        Xdo(std::string("key --window ") + win + " " + key);
        expected.push_back(byte);
        EXPECT_TRUE(WaitUntil([&] { return Brightness(device).size() >= expected.size(); }, 10s, LookEvery))
            << key;
    }
    EXPECT_EQ(Brightness(device), expected);

    // A reading changes what Label2 shows; the same reading shows the same again.
    const QImage start = Grab(*window, Label2Area);
    device.Send({25});
    QImage volt;
    EXPECT_TRUE(WaitUntil([&] { return (volt = Grab(*window, Label2Area)) != start; }, 10s, LookEvery));
    device.Send({255});
    QImage top;
    EXPECT_TRUE(WaitUntil([&] { return (top = Grab(*window, Label2Area)) != volt; }, 10s, LookEvery));
    device.Send({25});
    EXPECT_TRUE(WaitUntil([&] { return Grab(*window, Label2Area) == volt; }, 10s, LookEvery));

    // The exit button ends the program with status 0 and gives the port back.
    Click(*window, ExitX, ExitY);
    ASSERT_TRUE(panel.Exited(20s));
    EXPECT_EQ(panel.Status(), 0);
    zentrik::TComPort port;
    port.Port = device.SlavePath();
    EXPECT_NO_THROW(port.Open());
}

// What the window asks of the window manager: a fixed size, and neither minimise nor
// maximise among the functions its Motif hints allow. (Under Wine these follow the
// window's styles: a sizing border would ask for a free size and a maximise button.)
TEST_F(EndToEnd, WindowAsksForAFixedSizeWithoutMinimiseOrMaximise)
{
    zentrik::sim::DeviceSim device;
    PanelProcess panel(Executable(), x_->Display(), device.SlavePath());
    const auto window = WaitForMainWindow();
    ASSERT_TRUE(window) << "the main window never appeared";

    const std::string hints =
        RunCommand(x_->Display(), "xprop -id " + std::to_string(*window) + " WM_NORMAL_HINTS _MOTIF_WM_HINTS")
            .output;
    SCOPED_TRACE(hints);
    EXPECT_NE(hints.find("program specified minimum size: 976 by 800"), std::string::npos);
    EXPECT_NE(hints.find("program specified maximum size: 976 by 800"), std::string::npos);
    std::smatch motif;
    ASSERT_TRUE(std::regex_search(hints, motif, std::regex(R"(_MOTIF_WM_HINTS\S* = (\w+), (\w+))")));
    const unsigned long flags = std::stoul(motif[1], nullptr, 0);
    const unsigned long functions = std::stoul(motif[2], nullptr, 0);
    constexpr unsigned long FunctionsGiven = 0x1, All = 0x1, Minimize = 0x8, Maximize = 0x10;
    ASSERT_TRUE(flags & FunctionsGiven);
    EXPECT_FALSE(functions & All);
    EXPECT_FALSE(functions & Minimize);
    EXPECT_FALSE(functions & Maximize);

    Click(*window, ExitX, ExitY);
    ASSERT_TRUE(panel.Exited(20s));
}

TEST_F(EndToEnd, WithoutADeviceTheFailureIsShownAndTheWindowStillWorks)
{
    PanelProcess panel(Executable(), x_->Display(), "/dev/null");

    // Error boxes are acknowledged with Return; the exit button is clicked once the
    // window is there and no box holds it, until the program ends.
    std::set<unsigned long> boxes;
    bool sawWindow = false;
    const bool exited = WaitUntil(
        [&] {
            const auto others = Windows(MainWidth, MainHeight, false);
            for (const unsigned long box : others) {
                boxes.insert(box);
                const std::string id = std::to_string(box);
                Xdo("windowfocus --sync " + id + " key --window " + id + " Return");
            }
            const auto main = Windows(MainWidth, MainHeight, true);
            if (others.empty() && !main.empty()) {
                sawWindow = true;
                Click(main.front(), ExitX, ExitY);
            }
            return panel.Exited(1s);
        },
        90s, LookEvery);
    ASSERT_TRUE(exited);
    EXPECT_TRUE(sawWindow);
    EXPECT_EQ(panel.Status(), 0);
    EXPECT_EQ(boxes.size(), 1u) << "one outage, one box";
}

// The port's far side, as another program sees it: to stop the line taking
// bytes (output suspended, as when the device stops reading) and to look at its
// exclusive flag.
class LineHandle
{
public:
    explicit LineHandle(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~LineHandle()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    LineHandle(const LineHandle&) = delete;
    LineHandle& operator=(const LineHandle&) = delete;
    bool Open() const { return fd_ >= 0; }
    void Suspend(bool suspended) const { tcflow(fd_, suspended ? TCOOFF : TCOON); }
    int Exclusive() const
    {
        int exclusive = -1;
        ioctl(fd_, TIOCGEXCL, &exclusive);
        return exclusive;
    }
    int Fd() const { return fd_; }

private:
    int fd_;
};

// Milliseconds of each of count reads of the slider's value over the
// accessibility bus: one round trip to the window each.
std::vector<double> QueryTimes(const Accessible& app, int count)
{
    const Accessible slider = app.Find("", "scroll bar");
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
        times.push_back(zentrik::harness::TimeQuery([&] { (void)slider.Value(); }).count());
    return times;
}

void Print(const char* what, std::vector<double> times)
{
    std::fflush(stdout);
    std::sort(times.begin(), times.end());
    std::printf("%s: median %.1f ms, max %.1f ms over %zu queries\n", what, times[times.size() / 2],
                times.back(), times.size());
}

// A line that stops taking bytes: one box per outage. Once the line takes
// bytes again, polls reach the device at 20 per second while the box is still
// open, ending the outage. With the line stalled and the box acknowledged, the
// window keeps answering (a screen reader's reads come back at once, not after a
// write time-out), and polls go out again by themselves when the line recovers.
TEST_F(EndToEnd, AStalledLineShowsOneBoxAndTheWindowKeepsAnswering)
{
    if (UnderWine())
        GTEST_SKIP()
            << "under Wine: it reads the window over the accessibility bus, which Wine does not serve";
    zentrik::sim::DeviceSim device;
    // Opened before the program: once it has set the port's exclusive flag, only
    // root could open the line again.
    const LineHandle line(device.SlavePath());
    ASSERT_TRUE(line.Open());
    PanelProcess panel(Executable(), x_->Display(), device.SlavePath());
    ASSERT_TRUE(WaitForMainWindow()) << "the main window never appeared";
    const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 30s);
    ASSERT_TRUE(app) << "the program did not show up on the accessibility bus";
    ASSERT_TRUE(device.WaitForReceived(3, 10s));
    Print("reads of the window, line working", QueryTimes(app, 10));

    line.Suspend(true);
    ASSERT_TRUE(WaitUntil([&] { return BoxesOnScreen() > 0; }, 30s)) << "the stalled line showed no box";
    Print("reads of the window, line stalled, box open", QueryTimes(app, 10));

    // The line takes bytes again: polls go on behind the box.
    line.Suspend(false);
    ASSERT_TRUE(device.WaitForReceived(device.ReceivedCount() + 3, 10s)) << "polls did not resume";
    std::printf("at the device while the box is open: ");
    EXPECT_TRUE(PollsAtTheDesignedCadence(device));
    EXPECT_EQ(BoxesOnScreen(), 1u);
    // Acknowledged as a screen reader user does: the box's OK button pressed.
    EXPECT_TRUE(app.Find("OK", "push button").Press());
    ASSERT_TRUE(WaitUntil([&] { return BoxesOnScreen() == 0; }, 10s));

    // Stalled again, a new outage: its box, and once that is acknowledged the
    // window answers between ticks that keep trying.
    line.Suspend(true);
    ASSERT_TRUE(WaitUntil([&] { return BoxesOnScreen() > 0; }, 30s)) << "the second outage showed no box";
    EXPECT_TRUE(app.Find("OK", "push button").Press());
    ASSERT_TRUE(WaitUntil([&] { return BoxesOnScreen() == 0; }, 10s));
    const auto times = QueryTimes(app, 10);
    Print("reads of the window, line stalled, box acknowledged", times);
    double total = 0;
    for (const double t : times)
        total += t;
    // Held for a write time-out (1.1 s) at every tick, ten reads take about 5 s.
    EXPECT_LT(total, 3000.0) << "the window answers only between write time-outs";
    EXPECT_EQ(BoxesOnScreen(), 0u) << "one outage, one box";

    line.Suspend(false);
    EXPECT_TRUE(device.WaitForReceived(device.ReceivedCount() + 3, 10s))
        << "polls did not resume by themselves";
    const auto window = WaitForMainWindow();
    ASSERT_TRUE(window);
    Click(*window, ExitX, ExitY);
    ASSERT_TRUE(panel.Exited(20s));
    EXPECT_EQ(panel.Status(), 0);
}

// SIGTERM, SIGINT and SIGHUP close the window like its exit button, also with
// an error box open: status 0 and the port given back (its exclusive flag
// cleared), even with a second signal right behind the first.
TEST_F(EndToEnd, TerminationRequestsCloseTheWindowAndGiveThePortBack)
{
    if (UnderWine())
        GTEST_SKIP() << "under Wine: a Windows program gets no POSIX termination signals";
    const struct {
        int signal;
        bool boxOpen;
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        zentrik::sim::DeviceSim device;
        // Opened before the program, which then sets the port's exclusive flag.
        const LineHandle line(device.SlavePath());
        ASSERT_TRUE(line.Open());
        PanelProcess panel(Executable(), x_->Display(), device.SlavePath());
        ASSERT_TRUE(WaitForMainWindow());
        ASSERT_TRUE(device.WaitForReceived(3, 10s));
        EXPECT_EQ(line.Exclusive(), 1);
        if (c.boxOpen) {
            line.Suspend(true);
            ASSERT_TRUE(WaitUntil([&] { return BoxesOnScreen() > 0; }, 30s));
        }
        kill(panel.Pid(), c.signal);
        kill(panel.Pid(), c.signal);
        ASSERT_TRUE(panel.Exited(20s)) << "still running";
        EXPECT_EQ(panel.Status(), 0);
        EXPECT_EQ(line.Exclusive(), 0) << "the port was not given back";
        EXPECT_EQ(flock(line.Fd(), LOCK_EX | LOCK_NB), 0) << "the port is still locked";
    }
}

// A port that another program holds with its exclusive flag (no lock) stays
// theirs, for root too: one box with the open failure, and the device is sent
// nothing while the line keeps the holder's settings.
TEST_F(EndToEnd, APortHeldExclusivelyByAnotherProgramIsLeftAlone)
{
    if (UnderWine())
        GTEST_SKIP() << "under Wine: Wine opens a port that another program holds";
    zentrik::sim::DeviceSim device;
    const LineHandle holder(device.SlavePath());
    ASSERT_TRUE(holder.Open());
    termios before{};
    ASSERT_EQ(tcgetattr(holder.Fd(), &before), 0);
    ASSERT_EQ(ioctl(holder.Fd(), TIOCEXCL), 0);
    PanelProcess panel(Executable(), x_->Display(), device.SlavePath());

    std::set<unsigned long> boxes;
    std::optional<unsigned long> window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A box counts as the program shows it: the one acknowledged is the one seen.
            for (const unsigned long box : AcknowledgeBoxes())
                boxes.insert(box);
            const auto main = Windows(MainWidth, MainHeight, true);
            if (!main.empty() && BoxesOnScreen() == 0)
                window = main.front();
            return window.has_value();
        },
        60s));
    std::this_thread::sleep_for(1s); // a span in which nothing may be written, not a wait for an event
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(device.ReceivedCount(), 0u) << "the held port was written to";
    termios after{};
    ASSERT_EQ(tcgetattr(holder.Fd(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(holder.Exclusive(), 1);

    Click(*window, ExitX, ExitY);
    ASSERT_TRUE(panel.Exited(20s));
    EXPECT_EQ(panel.Status(), 0);
}

} // namespace

// Puts a device under /dev/ttyS0 in the program's own mount namespace, each
// mount on top of the ones before, so that the machine's own port is never
// uncovered. A device end is covered with /dev/null before it is taken away:
// nothing can be mounted over a node that is gone.
bool BindDevice(const PanelProcess& panel, const std::string& device)
{
    const auto failure = panel.BindOverPort(device);
    if (failure)
        std::printf("%s\n", failure->c_str());
    return !failure;
}

zentrik::sim::DeviceSimOptions SilentDevice()
{
    zentrik::sim::DeviceSimOptions options;
    options.silent = true; // readings come only when the test sends them
    return options;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The device hangs up and a new one comes under the same name: one box for the
// outage, none for the return; the brightness set before is sent once, before
// the first poll; readings show again and polls go on at 20 a second; a later
// outage has its own box.
TEST_F(EndToEnd, ADeviceThatGoesAndComesBackIsTakenBack)
{
    if (UnderWine())
        GTEST_SKIP()
            << "under Wine: it reads the window over the accessibility bus, which Wine does not serve";
    auto device = std::make_unique<zentrik::sim::DeviceSim>(SilentDevice());
    PanelProcess panel(Executable(), x_->Display(), device->SlavePath());
    const auto window = WaitForMainWindow();
    ASSERT_TRUE(window) << "the main window never appeared";
    const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 30s);
    ASSERT_TRUE(app) << "the program did not show up on the accessibility bus";
    const std::string win = std::to_string(*window);
    Xdo("windowfocus --sync " + win + " key --window " + win + " End");
    ASSERT_TRUE(WaitUntil([&] { return Brightness(*device).size() == 1; }, 10s, LookEvery));

    for (int outage = 1; outage <= 2; ++outage) {
        SCOPED_TRACE("outage " + std::to_string(outage));
        ASSERT_TRUE(BindDevice(panel, "/dev/null"));
        device->HangUp();
        ASSERT_TRUE(WaitUntil([&] { return BoxesOnScreen() > 0; }, 30s)) << "the outage showed no box";
        EXPECT_TRUE(app.Find("OK", "push button").Press());
        ASSERT_TRUE(WaitUntil([&] { return BoxesOnScreen() == 0; }, 10s));

        device = std::make_unique<zentrik::sim::DeviceSim>(SilentDevice());
        const auto back = std::chrono::steady_clock::now();
        ASSERT_TRUE(BindDevice(panel, device->SlavePath()));
        ASSERT_TRUE(device->WaitForReceived(2, 10s)) << "nothing reached the device that came back";
        const double firstByte = MillisecondsSince(back);
        const auto received = device->Received();
        EXPECT_EQ(received.front().value, 250) << "the brightness came after a poll, or not at all";
        const std::uint8_t reading = static_cast<std::uint8_t>(20 + outage);
        device->Send({reading});
        EXPECT_TRUE(
            WaitUntil([&] { return bool(app.Find(zentrik::ReadingText(reading), "label")); }, 10s, LookEvery))
            << "no reading shown after the return";
        std::printf(
            "pseudo-terminal: device back to first byte at it %.0f ms, to the reading shown %.0f ms\n",
            firstByte, MillisecondsSince(back));
        std::printf("after the return: ");
        EXPECT_TRUE(PollsAtTheDesignedCadence(*device));
        EXPECT_EQ(Brightness(*device), std::vector<std::uint8_t>{250}) << "the brightness is sent once";
        EXPECT_EQ(BoxesOnScreen(), 0u) << "the return showed a box";
    }
    ASSERT_TRUE(BindDevice(panel, "/dev/null"));
    Click(*window, ExitX, ExitY);
    ASSERT_TRUE(panel.Exited(20s));
    EXPECT_EQ(panel.Status(), 0);
}

// Started while the name holds something that is not its device (/dev/null:
// no serial line, and open in other programs): the start-up box, then readings
// once the device is there.
TEST_F(EndToEnd, StartedBeforeItsDeviceThePanelTakesItWhenItComes)
{
    if (UnderWine())
        GTEST_SKIP()
            << "under Wine: it reads the window over the accessibility bus, which Wine does not serve";
    PanelProcess panel(Executable(), x_->Display(), "/dev/null");
    ASSERT_TRUE(WaitUntil([&] { return BoxesOnScreen() > 0; }, 30s)) << "no start-up box";
    AcknowledgeBoxes();
    const auto window = WaitForMainWindow();
    ASSERT_TRUE(window) << "the main window never appeared";
    const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 30s);
    ASSERT_TRUE(app) << "the program did not show up on the accessibility bus";

    zentrik::sim::DeviceSim device(SilentDevice());
    ASSERT_TRUE(BindDevice(panel, device.SlavePath()));
    ASSERT_TRUE(device.WaitForReceived(1, 10s)) << "the device that came was not polled";
    EXPECT_TRUE(Brightness(device).empty()) << "a brightness byte went out though the slider never moved";
    device.Send({26});
    EXPECT_TRUE(WaitUntil([&] { return bool(app.Find(zentrik::ReadingText(26), "label")); }, 10s, LookEvery));
    EXPECT_EQ(BoxesOnScreen(), 0u);
    ASSERT_TRUE(BindDevice(panel, "/dev/null"));
    Click(*window, ExitX, ExitY);
    ASSERT_TRUE(panel.Exited(20s));
    EXPECT_EQ(panel.Status(), 0);
}
