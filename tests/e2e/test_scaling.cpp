// The real zentrik executable on screens of 96, 120, 144 and 192 pixels per inch
// (the desktop's Xft.dpi): its client size follows the window's own rule, worked
// out here from the font it uses, and not the toolkit's scaling by the screen.
#include "DeviceSim.h"
#include "FontAliases.h"
#include "PanelProcess.h"
#include "XServer.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QSize>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using zentrik::harness::HaveProgram;
using zentrik::harness::PanelProcess;
using zentrik::harness::RunCommand;
using zentrik::harness::XServer;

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

// Size of the visible window titled "Zentrik" on the display, once it is mapped.
std::optional<QSize> ClientSize(const std::string& display)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string id =
            RunCommand(display, "xdotool search --onlyvisible --name '^Zentrik$' 2>/dev/null | head -1")
                .output;
        if (!id.empty()) {
            const std::string info = RunCommand(display, "xwininfo -id " + id).output;
            std::smatch w, h;
            if (std::regex_search(info, w, std::regex("Width: (\\d+)")) &&
                std::regex_search(info, h, std::regex("Height: (\\d+)")))
                return QSize(std::stoi(w[1]), std::stoi(h[1]));
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

class Scaling : public ::testing::TestWithParam<int>
{
protected:
    static void SetUpTestSuite()
    {
        if (const auto reason = PanelProcess::Unavailable())
            skip_ = *reason;
        else if (!HaveProgram("Xvfb") || !HaveProgram("xdotool") || !HaveProgram("xwininfo"))
            skip_ = "needs Xvfb, xdotool and xwininfo";
        if (!skip_.empty())
            return;
        // Fonts are measured here as the program measures them: through its aliases.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        zentrik::InstallFontAliases();
        static int argc = 1;
        static char name[] = "test_scaling";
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

TEST_P(Scaling, ClientSizeFollowsTheTextHeight)
{
    const int dpi = GetParam();
    XServer x(2400, 2000);
    ASSERT_TRUE(x.Running());
    ASSERT_TRUE(x.SetResources("Xft.dpi:\t" + std::to_string(dpi) + "\n"));
    zentrik::sim::DeviceSim device;
    PanelProcess panel(ZENTRIK_EXE, x.Display(), device.SlavePath());

    const auto size = ClientSize(x.Display());
    ASSERT_TRUE(size) << "the main window never appeared";
    const QSize expected = RuleClientSize(dpi);
    std::printf("%d dpi: client %d x %d, by the rule %d x %d\n", dpi, size->width(), size->height(),
                expected.width(), expected.height());
    EXPECT_EQ(*size, expected);
}

INSTANTIATE_TEST_SUITE_P(Screens, Scaling, ::testing::Values(96, 120, 144, 192),
                         [](const auto& info) { return std::to_string(info.param) + "dpi"; });

} // namespace
