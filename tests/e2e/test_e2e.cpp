// The real zentrik executable, run as a user runs it: under a private X server,
// in a private mount namespace whose /dev/ttyS0 is the simulated device's
// pseudo-terminal (or /dev/null), driven with xdotool and watched on screen.
#include "Accessibility.h"
#include "ComPort.h"
#include "DeviceProtocol.h"
#include "DeviceSim.h"
#include "PanelProcess.h"
#include "WindowManager.h"
#include "Waiting.h"
#include "XServer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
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
            skip_ = "Xvfb did not start";
            return;
        }
        setenv("DISPLAY", x_->Display().c_str(), 1);
        wm_ = new WindowManager(x_->Display());
        if (!wm_->Running()) {
            skip_ = "the window manager did not start";
            return;
        }
        bus_ = new AccessibilityBus;
        if (!bus_->Running()) {
            skip_ = "the accessibility bus did not start";
            return;
        }
        static int argc = 1;
        static char name[] = "test_e2e";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv, QGuiApplication::ApplicationFlags);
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
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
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

    static inline std::string skip_;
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
    const auto first = device.Received();
    std::this_thread::sleep_for(2s); // a span to count polls over, not a wait for an event
    const auto later = device.Received();
    const double seconds = std::chrono::duration<double>(later.back().at - first.back().at).count();
    const double rate = double(later.size() - first.size()) / seconds;
    EXPECT_GT(rate, 10.0);
    EXPECT_LT(rate, 30.0);
    EXPECT_TRUE(Brightness(device).empty()) << "a brightness byte was sent before the slider moved";

    // A screen reader finds the slider at 0 and its label reading "0 %".
    const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 30s);
    ASSERT_TRUE(app) << "the program did not show up on the accessibility bus";
    EXPECT_EQ(app.Find("", "scroll bar").Value(), 0.0);
    EXPECT_TRUE(app.Find("0 %", "label"));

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
    EXPECT_GE(boxes.size(), 1u) << "the open failure was not reported";
    EXPECT_LE(boxes.size(), 2u) << "errors kept coming in boxes";
}

} // namespace
