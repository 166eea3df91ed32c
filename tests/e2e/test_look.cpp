// The real zentrik executable as a desktop shows it: its outer corner placed with
// and without a window manager; on screens of 96, 120, 144 and 192 pixels per
// inch (the desktop's Xft.dpi) its client size follows the window's own rule,
// worked out here from the font it uses, and not the toolkit's scaling by the
// screen; and what a screen reader reads of it over the accessibility bus.
#include "Accessibility.h"
#include "DeviceSim.h"
#include "FontAliases.h"
#include "PanelProcess.h"
#include "Waiting.h"
#include "WindowManager.h"
#include "XServer.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>
#include <thread>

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

// The design: 976 × 800 at 96 pixels per inch, where the window's font ("MS Sans
// Serif", 11 pixels) has a text height of 13. Elsewhere the font's height
// follows the screen, and the client size follows the text height over 13.
QSize RuleClientSize(int dpi)
{
    if (dpi == 96)
        return {976, 800};
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(int(std::lround(11.0 * dpi / 96)));
    const int textHeight = QFontMetrics(font).height();
    const auto scaled = [&](int length) { return int(std::lround(double(length) * textHeight / 13)); };
    return {scaled(976), scaled(800)};
}

// The visible window titled "Zentrik" on the display, once it is mapped.
std::string MainWindow(const std::string& display)
{
    std::string id;
    WaitUntil(
        [&] {
            id = RunCommand(display, "xdotool search --onlyvisible --name '^Zentrik$' 2>/dev/null | head -1")
                     .output;
            return !id.empty();
        },
        30s);
    return id;
}

// Position on the screen and size of a window, as xwininfo tells them.
QRect Geometry(const std::string& display, const std::string& id)
{
    const std::string info = RunCommand(display, "xwininfo -id " + id).output;
    const auto field = [&](const char* name) {
        std::smatch m;
        return std::regex_search(info, m, std::regex(std::string(name) + ":\\s+(-?\\d+)")) ? std::stoi(m[1])
                                                                                           : -1;
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// The window on the root that holds this one: a window manager's frame, or the
// window itself where nothing frames it.
std::string OuterWindow(const std::string& display, std::string id)
{
    for (;;) {
        const std::string tree = RunCommand(display, "xwininfo -tree -id " + id).output;
        std::smatch m;
        if (!std::regex_search(tree, m, std::regex("Parent window id: (0x[0-9a-f]+)")) ||
            tree.find("Parent window id: " + m[1].str() + " (the root window)") != std::string::npos)
            return id;
        id = m[1];
    }
}

class Look : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (const auto reason = PanelProcess::Unavailable())
            skip_ = *reason;
        else if (!HaveProgram("Xvfb") || !HaveProgram("xdotool") || !HaveProgram("xwininfo"))
            skip_ = "needs Xvfb, xdotool and xwininfo";
        else if (!HaveProgram("openbox") || !AccessibilityBus::Available())
            skip_ = "needs openbox and the accessibility bus";
        if (!skip_.empty())
            return;
        // Fonts are measured here as the program measures them: through its aliases.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        zentrik::InstallFontAliases();
        static int argc = 1;
        static char name[] = "test_look";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite() { delete app_; }
    void SetUp() override
    {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
    }

    static inline std::string skip_;
    static inline QGuiApplication* app_ = nullptr;
};

class Scaling : public Look, public ::testing::WithParamInterface<int>
{
};

TEST_P(Scaling, ClientSizeFollowsTheTextHeight)
{
    const int dpi = GetParam();
    XServer x(2400, 2000);
    ASSERT_TRUE(x.Running());
    ASSERT_TRUE(x.SetResources("Xft.dpi:\t" + std::to_string(dpi) + "\n"));
    zentrik::sim::DeviceSim device;
    PanelProcess panel(ZENTRIK_EXE, x.Display(), device.SlavePath());

    const std::string window = MainWindow(x.Display());
    ASSERT_FALSE(window.empty()) << "the main window never appeared";
    const QSize size = Geometry(x.Display(), window).size();
    const QSize expected = RuleClientSize(dpi);
    std::printf("%d dpi: client %d x %d, by the rule %d x %d\n", dpi, size.width(), size.height(),
                expected.width(), expected.height());
    EXPECT_EQ(size, expected);
}

// The outer top-left corner sits at 226, 117: the frame's under a window manager
// that draws one, the window's own where nothing frames it.
TEST_F(Look, OuterCornerAtItsPlaceWithAndWithoutAWindowManager)
{
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        XServer x;
        ASSERT_TRUE(x.Running());
        std::optional<WindowManager> wm;
        if (managed) {
            wm.emplace(x.Display());
            ASSERT_TRUE(wm->Running());
        }
        zentrik::sim::DeviceSim device;
        PanelProcess panel(ZENTRIK_EXE, x.Display(), device.SlavePath());
        const std::string window = MainWindow(x.Display());
        ASSERT_FALSE(window.empty()) << "the main window never appeared";
        // The window manager may place the frame after mapping the window: wait for it to settle.
        const std::string outer = OuterWindow(x.Display(), window);
        QRect frame;
        EXPECT_TRUE(WaitUntil(
            [&] { return (frame = Geometry(x.Display(), outer)).topLeft() == QPoint(226, 117); }, 10s))
            << "outer corner at " << frame.x() << ", " << frame.y();
        const QRect client = Geometry(x.Display(), window);
        std::printf("%s: outer %d,%d %dx%d, client %d,%d %dx%d\n", managed ? "openbox" : "no manager",
                    frame.x(), frame.y(), frame.width(), frame.height(), client.x(), client.y(),
                    client.width(), client.height());
        EXPECT_EQ(client.size(), QSize(976, 800));
        if (managed)
            EXPECT_NE(outer, window) << "openbox drew no frame";
        else
            EXPECT_EQ(client.topLeft(), QPoint(226, 117));
    }
}

// A screen reader reads the slider by its caption and its value as the percent
// that Label1 shows, the panels by their captions, and presses the exit button,
// which never takes the keyboard focus.
TEST_F(Look, AssistiveTechnologyReadsCaptionsAndThePercent)
{
    XServer x;
    ASSERT_TRUE(x.Running());
    WindowManager wm(x.Display());
    ASSERT_TRUE(wm.Running());
    AccessibilityBus bus;
    ASSERT_TRUE(bus.Running());
    zentrik::sim::DeviceSim device;
    PanelProcess panel(ZENTRIK_EXE, x.Display(), device.SlavePath());
    const std::string window = MainWindow(x.Display());
    ASSERT_FALSE(window.empty()) << "the main window never appeared";
    const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 30s);
    ASSERT_TRUE(app) << "the program did not show up on the accessibility bus";

    // The panels carry the captions they hold, the slider is inside the first.
    const Accessible brightness = app.Find("Яскравість", "panel");
    ASSERT_TRUE(brightness) << "no panel named after its caption \"Яскравість\"";
    EXPECT_TRUE(app.Find("Вольтметр", "panel"));
    const Accessible slider = brightness.Find("Яскравість", "scroll bar");
    ASSERT_TRUE(slider) << "the slider is not named after its caption";

    // Its value is the percent Label1 shows, from 0 to 100, wherever it stands.
    const std::string win = window;
    const auto percentShown = [&] {
        for (const Accessible& label : brightness.FindAll("", "label")) {
            std::smatch m;
            const std::string name = label.Name();
            if (std::regex_match(name, m, std::regex("(\\d+) %")))
                return std::stoi(m[1]);
        }
        return -1;
    };
    RunCommand(x.Display(), "xdotool windowfocus --sync " + win);
    const struct {
        const char* keys;
        int percent;
    } steps[] = {{"", 0}, {"End", 100}, {"Home Right Right Right", 1}, {"Left", 1}, {"Left", 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        if (*step.keys != '\0')
            RunCommand(x.Display(), std::string("xdotool key --window ") + win + " " + step.keys);
        EXPECT_TRUE(WaitUntil([&] { return percentShown() == step.percent; }, 10s)) << percentShown();
        EXPECT_EQ(slider.Value(), double(step.percent));
    }

    // The exit button never takes the focus, yet a screen reader can press it.
    const Accessible exit = app.Find("Вихід", "push button");
    ASSERT_TRUE(exit);
    EXPECT_FALSE(exit.Focusable());
    const auto actions = exit.Actions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "Press"), actions.end());
    EXPECT_TRUE(exit.DoAction("Press"));
    ASSERT_TRUE(panel.Exited(20s)) << "pressing the exit button did not close the program";
    EXPECT_EQ(panel.Status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, Scaling, ::testing::Values(96, 120, 144, 192),
                         [](const auto& dpi) { return std::to_string(dpi.param) + "dpi"; });

} // namespace
