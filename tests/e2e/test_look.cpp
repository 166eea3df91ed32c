// The real zentrik executable as a desktop shows it: its outer corner placed with
// and without a window manager; within the work area of screens with a taskbar,
// also when one appears while it runs; on screens of 96, 120, 144 and 192 pixels per
// inch (the desktop's Xft.dpi) its client size follows the window's own rule,
// worked out here from the font it uses, and not the toolkit's scaling by the
// screen; what a screen reader reads of it over the accessibility bus; the
// toolkit's texts in the user's language; and the window in a Wayland session,
// with and without XWayland.
#include "Accessibility.h"
#include "ComPort.h"
#include "Compositor.h"
#include "DeviceSim.h"
#include "FontAliases.h"
#include "PanelProcess.h"
#include "PollCadence.h"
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
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using zentrik::harness::AccessibilityBus;
using zentrik::harness::Accessible;
using zentrik::harness::Compositor;
using zentrik::harness::HaveProgram;
using zentrik::harness::PanelProcess;
using zentrik::harness::RunCommand;
using zentrik::harness::Taskbar;
using zentrik::harness::WindowManager;
using zentrik::harness::XServer;
using zentrik::test::PollsAtTheDesignedCadence;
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

// The accessibility bus for the whole process: the reader connects to the
// first one it meets and keeps it.
AccessibilityBus& Bus()
{
    static AccessibilityBus bus;
    return bus;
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

// On a desktop with a taskbar, whose window manager publishes the work area
// (the screen less the taskbar): the frame, the slider and the exit button lie
// inside the work area. Where the frame fits at 226, 117 it is there at its
// designed size; where it does not, each edge of the frame that left the
// designed corner touches the work area's far edge (it went no further than it
// had to), and a window smaller than the screen's scale is one step of that
// scale (text height over 13) too big for the work area.
struct ScreenCase {
    int width;
    int height;
    int dpi;
};

void PrintTo(const ScreenCase& c, std::ostream* out)
{
    *out << c.width << "x" << c.height << " at " << c.dpi << " dpi";
}

class WorkArea : public Look, public ::testing::WithParamInterface<ScreenCase>
{
};

TEST_P(WorkArea, FrameSliderAndExitButtonWithinReach)
{
    const ScreenCase c = GetParam();
    constexpr int TaskbarHeight = 30;
    XServer x(c.width, c.height);
    ASSERT_TRUE(x.Running());
    ASSERT_TRUE(x.SetResources("Xft.dpi:\t" + std::to_string(c.dpi) + "\n"));
    // Mapped before openbox starts, which takes it in as it takes the screen
    // (a dock mapped while openbox is still starting may go unmanaged).
    Taskbar taskbar(x.Display(), TaskbarHeight);
    ASSERT_TRUE(taskbar.Shown());
    WindowManager wm(x.Display());
    ASSERT_TRUE(wm.Running());
    const QRect area(0, 0, c.width, c.height - TaskbarHeight);
    const auto published = [&] {
        const auto a = zentrik::harness::WorkArea(x.Display());
        return QRect(a.x, a.y, a.width, a.height);
    };
    ASSERT_TRUE(WaitUntil([&] { return published() == area; }, 10s))
        << "openbox published no work area without the taskbar: " << published().x() << "," << published().y()
        << " " << published().width() << "x" << published().height();
    ASSERT_TRUE(Bus().Running());

    zentrik::sim::DeviceSim device;
    PanelProcess panel(ZENTRIK_EXE, x.Display(), device.SlavePath());
    const std::string window = MainWindow(x.Display());
    ASSERT_FALSE(window.empty()) << "the main window never appeared";
    const std::string outer = OuterWindow(x.Display(), window);
    ASSERT_NE(outer, window) << "openbox drew no frame";
    const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 30s);
    ASSERT_TRUE(app) << "the program did not show up on the accessibility bus";
    const Accessible slider = app.Find("Яскравість", "scroll bar");
    const Accessible exit = app.Find("Вихід", "push button");
    ASSERT_TRUE(slider && exit);
    const auto extents = [](const Accessible& control) {
        const auto e = control.ScreenExtents();
        return e ? QRect(e->x, e->y, e->width, e->height) : QRect();
    };

    // The window manager frames and places the window after mapping it, and the
    // program fits itself again once it knows its frame: wait for all of it.
    QRect frame;
    QRect client;
    const auto settled = [&] {
        frame = Geometry(x.Display(), outer);
        client = Geometry(x.Display(), window);
        return area.contains(frame) && area.contains(extents(slider)) && area.contains(extents(exit));
    };
    const bool inside = WaitUntil(settled, 20s);
    const int textHeight = int(std::lround(client.width() * 13.0 / 976));
    std::printf("%dx%d at %d dpi, work area %dx%d: frame %d,%d %dx%d, client %dx%d (text height %d, "
                "scale %.3f), slider %d,%d %dx%d, exit button %d,%d %dx%d\n",
                c.width, c.height, c.dpi, area.width(), area.height(), frame.x(), frame.y(), frame.width(),
                frame.height(), client.width(), client.height(), textHeight, textHeight / 13.0,
                extents(slider).x(), extents(slider).y(), extents(slider).width(), extents(slider).height(),
                extents(exit).x(), extents(exit).y(), extents(exit).width(), extents(exit).height());
    ASSERT_TRUE(inside) << "not all within the work area";

    const QSize screenSize = RuleClientSize(c.dpi);
    const QSize border = frame.size() - client.size();
    const bool fitsAtCorner = area.contains(QRect(QPoint(226, 117), screenSize + border));
    if (fitsAtCorner) {
        EXPECT_EQ(frame.topLeft(), QPoint(226, 117));
        EXPECT_EQ(client.size(), screenSize);
        return;
    }
    if (frame.x() != 226) {
        EXPECT_EQ(frame.right(), area.right()) << "moved further left than it had to";
    }
    if (frame.y() != 117) {
        EXPECT_EQ(frame.bottom(), area.bottom()) << "moved further up than it had to";
    }
    if (client.size() != screenSize) {
        EXPECT_LT(client.width(), screenSize.width());
        const QSize larger(int(std::lround(976.0 * (textHeight + 1) / 13)),
                           int(std::lround(800.0 * (textHeight + 1) / 13)));
        EXPECT_FALSE(area.size().boundedTo(larger + border) == larger + border)
            << "a larger scale would have fitted";
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, WorkArea,
                         ::testing::Values(ScreenCase{1280, 1024, 96}, ScreenCase{1366, 768, 96},
                                           ScreenCase{1280, 720, 96}, ScreenCase{1920, 1080, 120},
                                           ScreenCase{1920, 1080, 144}),
                         [](const auto& screen) {
                             return std::to_string(screen.param.width) + "x" +
                                    std::to_string(screen.param.height) + "at" +
                                    std::to_string(screen.param.dpi) + "dpi";
                         });

// While the program runs, a taskbar that appears takes room from the work area:
// the window shrinks and moves out of its way.
TEST_F(Look, FollowsItsWorkAreaWhileRunning)
{
    XServer x;
    ASSERT_TRUE(x.Running());
    WindowManager wm(x.Display());
    ASSERT_TRUE(wm.Running());
    zentrik::sim::DeviceSim device;
    PanelProcess panel(ZENTRIK_EXE, x.Display(), device.SlavePath());
    const std::string window = MainWindow(x.Display());
    ASSERT_FALSE(window.empty()) << "the main window never appeared";
    const std::string outer = OuterWindow(x.Display(), window);
    QRect frame;
    QRect client;
    const auto look = [&] {
        frame = Geometry(x.Display(), outer);
        client = Geometry(x.Display(), window);
    };
    ASSERT_TRUE(WaitUntil([&] { return look(), frame.topLeft() == QPoint(226, 117); }, 10s));

    Taskbar taskbar(x.Display(), 300);
    ASSERT_TRUE(taskbar.Shown());
    const QRect area(0, 0, 1280, 1024 - 300);
    const bool fitted = WaitUntil([&] { return look(), area.contains(frame); }, 10s);
    std::printf("with a taskbar 300 high: frame %d,%d %dx%d, client %dx%d\n", frame.x(), frame.y(),
                frame.width(), frame.height(), client.width(), client.height());
    EXPECT_TRUE(fitted);
    EXPECT_LT(client.width(), 976);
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
    ASSERT_TRUE(Bus().Running());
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

// The slider's context menu is the toolkit's: in the user's language (LANG),
// while the program's own texts stay as they are in every locale.
TEST_F(Look, TheToolkitSpeaksTheUsersLanguage)
{
    XServer x;
    ASSERT_TRUE(x.Running());
    WindowManager wm(x.Display());
    ASSERT_TRUE(wm.Running());
    ASSERT_TRUE(Bus().Running());
    const struct {
        const char* lang;
        std::vector<std::string> menu; // the entries' names, separators left out
    } cases[] = {
        {"C.UTF-8",
         {"Scroll here", "Left edge", "Right edge", "Page left", "Page right", "Scroll left",
          "Scroll right"}},
        {"uk_UA.UTF-8",
         {"Прокрутити сюди", "До лівої границі", "До правої границі", "На сторінку вліво",
          "На сторінку вправо", "Прокрутити вліво", "Прокрутити вправо"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        zentrik::sim::DeviceSimOptions options;
        options.silent = true; // Label2 keeps "00"
        zentrik::sim::DeviceSim device(options);
        PanelProcess panel(ZENTRIK_EXE, device.SlavePath(),
                           {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb", std::string("LANG=") + c.lang,
                            "LC_ALL", "LC_MESSAGES", "LANGUAGE"});
        const std::string window = MainWindow(x.Display());
        ASSERT_FALSE(window.empty()) << "the main window never appeared";
        const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 30s);
        ASSERT_TRUE(app) << "the program did not show up on the accessibility bus";

        // A right click on the slider (104, 304 in Panel1 at 16, 344; 265 x 41),
        // again if a window that has only just appeared missed it.
        zentrik::harness::PopupMenus menus;
        std::vector<std::string> entries;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const Accessible menu = menus.Last(panel.Pid());
                if (!menu) {
                    RunCommand(x.Display(), "xdotool mousemove --window " + window + " 252 668 click 3");
                    return false;
                }
                entries.clear();
                for (const Accessible& item : menu.FindAll("", "menu item"))
                    if (!item.Name().empty())
                        entries.push_back(item.Name());
                return !entries.empty();
            },
            30s, 2s));
        EXPECT_EQ(entries, c.menu);

        for (const char* text : {"Яскравість", "Вольтметр", "(+)", "(-)", "0 %", "00"})
            EXPECT_TRUE(app.Find(text, "label")) << text;
        const Accessible exit = app.Find("Вихід", "push button");
        ASSERT_TRUE(exit);
        RunCommand(x.Display(), "xdotool key Escape");
        EXPECT_TRUE(exit.Press());
        ASSERT_TRUE(panel.Exited(20s));
        EXPECT_EQ(panel.Status(), 0);
    }
}

// The program in a Wayland session (weston, headless) as a desktop starts it:
// with XWayland it runs as an X11 client, which keeps its place and the
// desktop's frame; without it, or when the user asks for Wayland, as a Wayland
// client that the compositor places. Either way it has its designed size where
// the output has room for it, and a smaller one that fits where it has not;
// it polls, shows readings, and ends with status 0 and the port given back on
// its exit button and on a termination request.
struct WaylandCase {
    const char* name;
    bool xwayland;
    const char* userPlatform; // the user's QT_QPA_PLATFORM, or none
    bool expectX11;
    int outputHeight = 1024; // of an output 1280 wide
};

void PrintTo(const WaylandCase& c, std::ostream* out)
{
    *out << c.name;
}

class WaylandSession : public ::testing::TestWithParam<WaylandCase>
{
protected:
    void SetUp() override
    {
        if (const auto reason = PanelProcess::Unavailable())
            GTEST_SKIP() << *reason;
        if (!Compositor::Available(GetParam().xwayland) || !HaveProgram("xdotool") ||
            !HaveProgram("xwininfo") || !AccessibilityBus::Available())
            GTEST_SKIP() << "needs weston, Xwayland, xdotool, xwininfo and the accessibility bus";
#if defined(__SANITIZE_THREAD__)
        // Qt's Wayland platform and Mesa's EGL take and give back the display's
        // lock between libraries that are not built for ThreadSanitizer, which
        // then reports an unlock it never saw locked. The program's own threads
        // are checked by every other test of this build.
        if (!GetParam().expectX11)
            GTEST_SKIP() << "the Wayland platform is not checked under ThreadSanitizer";
#endif
    }
};

TEST_P(WaylandSession, DesignedSizePollsReadingsAndACleanEnd)
{
    const WaylandCase& c = GetParam();
    Compositor session(c.xwayland, 1280, c.outputHeight);
    ASSERT_TRUE(session.Running()) << "weston did not start";
    ASSERT_TRUE(Bus().Running());
    std::vector<std::string> environment = session.SessionEnvironment();
    if (c.userPlatform != nullptr)
        environment.push_back(std::string("QT_QPA_PLATFORM=") + c.userPlatform);
#if defined(__SANITIZE_ADDRESS__)
    // On Qt's Wayland platform a module that is unloaded before the program
    // ends keeps 128 bytes to the end, which LeakSanitizer can then name by no
    // library to leave it to. The program's own code is checked for leaks in
    // the X11 cases and by the in-process tests; here the rest of AddressSanitizer
    // watches it.
    if (!c.expectX11) {
        const char* options = std::getenv("ASAN_OPTIONS");
        environment.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                              ":detect_leaks=0");
    }
#endif

    for (const bool exitButton : {true, false}) {
        SCOPED_TRACE(exitButton ? "ended by the exit button" : "ended by SIGTERM");
        zentrik::sim::DeviceSimOptions options;
        options.silent = true; // readings come only when the test sends them
        zentrik::sim::DeviceSim device(options);
        PanelProcess panel(ZENTRIK_EXE, device.SlavePath(), environment);
        const Accessible app = zentrik::harness::FindApplication(panel.Pid(), 60s);
        ASSERT_TRUE(app) << "the program did not show up on the accessibility bus";
        Accessible form; // the main window, by its caption
        ASSERT_TRUE(WaitUntil([&] { return bool(form = app.Find("Zentrik", "")); }, 30s)) << "no window";
        std::optional<Accessible::Extents> extents;
        const bool roomy = c.outputHeight >= 1024;
        EXPECT_TRUE(WaitUntil(
            [&] {
                extents = form.ScreenExtents();
                if (!extents)
                    return false;
                if (roomy)
                    return extents->width == 976 && extents->height == 800;
                // Smaller than designed, with room left for the caption the program draws.
                return extents->width < 976 && extents->height + 20 <= c.outputHeight;
            },
            30s))
            << (roomy ? "not at its designed size" : "does not fit the output") << ": "
            << (extents ? extents->width : -1) << " x " << (extents ? extents->height : -1);

        // Which platform it took shows on XWayland's display: an X11 window or none.
        const std::string display = session.XDisplay();
        if (c.expectX11) {
            const std::string window = MainWindow(display);
            ASSERT_FALSE(window.empty()) << "no X11 window on XWayland";
            // The compositor's frame window holds the frame and a shadow around it,
            // whose widths it does not state: the corner asked for lies in that band
            // above and left of the client. weston 10 places most X11 windows so,
            // but now and then frames one at 0, 0 instead, which is weston's doing:
            // the place is reported, the frame and the size are required.
            QRect client;
            QRect outer;
            const auto placed = [&] {
                client = Geometry(display, window);
                outer = Geometry(display, OuterWindow(display, window));
                return outer != client && outer.x() < 226 && 226 < client.x() && outer.y() < 117 &&
                       117 < client.y();
            };
            const bool atItsPlace = WaitUntil(placed, 5s);
            EXPECT_NE(outer, client) << "the compositor drew no frame";
            EXPECT_EQ(client.size(), QSize(976, 800));
            std::printf("%s, X11 on XWayland: client %d,%d %dx%d in a frame window (shadow included) at "
                        "%d,%d %dx%d: %s\n",
                        c.name, client.x(), client.y(), client.width(), client.height(), outer.x(), outer.y(),
                        outer.width(), outer.height(),
                        atItsPlace ? "the frame's corner at 226, 117" : "placed by weston, not where asked");
        } else {
            if (!display.empty()) {
                EXPECT_EQ(RunCommand(display, "xdotool search --name '^Zentrik$' 2>/dev/null").output, "")
                    << "the window went to XWayland";
            }
            std::printf("%s, Wayland: reported at %d,%d, %dx%d\n", c.name, extents ? extents->x : -1,
                        extents ? extents->y : -1, extents ? extents->width : -1,
                        extents ? extents->height : -1);
        }

        // Polls at about 20 a second; a reading is shown.
        ASSERT_TRUE(device.WaitForReceived(3, 10s)) << "no polls";
        std::printf("%s: ", c.name);
        EXPECT_TRUE(PollsAtTheDesignedCadence(device));
        device.Send({25});
        EXPECT_TRUE(WaitUntil([&] { return bool(app.Find("1,00 В", "label")); }, 10s)) << "no reading shown";

        if (exitButton)
            EXPECT_TRUE(app.Find("Вихід", "push button").Press());
        else
            kill(panel.Pid(), SIGTERM);
        ASSERT_TRUE(panel.Exited(20s)) << "still running";
        EXPECT_EQ(panel.Status(), 0);
        zentrik::TComPort port;
        port.Port = device.SlavePath();
        EXPECT_NO_THROW(port.Open()) << "the port was not given back";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Weston, WaylandSession,
    ::testing::Values(WaylandCase{"XWayland", true, nullptr, true},
                      WaylandCase{"no XWayland", false, nullptr, false},
                      WaylandCase{"XWayland, the user's QT_QPA_PLATFORM=wayland", true, "wayland", false},
                      WaylandCase{"no XWayland, a 1280x720 output", false, nullptr, false, 720}),
    [](const auto& session) {
        return std::string(session.param.xwayland ? "WithXWayland" : "WithoutXWayland") +
               (session.param.userPlatform != nullptr ? "UserAsksForWayland" : "") +
               (session.param.outputHeight < 1024 ? "SmallOutput" : "");
    });

INSTANTIATE_TEST_SUITE_P(Screens, Scaling, ::testing::Values(96, 120, 144, 192),
                         [](const auto& dpi) { return std::to_string(dpi.param) + "dpi"; });

} // namespace
