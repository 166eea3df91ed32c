// The main window as Windows makes it, in process under Wine (wine-run, on a display):
// the frame and the system menu of its system window, and its labels at their designed
// sizes in the faces that stand in for the design's families (the prefix's font
// replacements), with every font at the designed character height.
#include "Application.h"
#include "Unit1.h"

#include <QFontInfo>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{

class Window : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // COM1 is one end of wine-run's pair of pseudo-terminals: the open succeeds.
        form = std::make_unique<zentrik::TForm1>("COM1");
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    HWND Handle() const { return reinterpret_cast<HWND>(form->winId()); }
    QLabel* Label(const char* name) const { return form->findChild<QLabel*>(QString::fromLatin1(name)); }

    std::unique_ptr<zentrik::TForm1> form;
};

TEST_F(Window, HasADialogFrameWithACloseBoxOnly)
{
    const auto style = GetWindowLongPtrW(Handle(), GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU) << "the close box";
    EXPECT_FALSE(style & WS_THICKFRAME) << "a sizing border";
    EXPECT_FALSE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(GetWindowLongPtrW(Handle(), GWL_EXSTYLE) & WS_EX_CONTEXTHELP);

    RECT client{};
    GetClientRect(Handle(), &client);
    EXPECT_EQ(client.right - client.left, 976);
    EXPECT_EQ(client.bottom - client.top, 800);
}

// The frame, the slider and the exit button inside the work area of the window's
// monitor (the screen less the taskbar); the frame at 226, 117 round the designed
// client where that fits. Wine draws the whole of the window's rectangle: it is the
// frame the user sees (Qt's frameGeometry() leaves 4 pixels of its sides and bottom out).
TEST_F(Window, WithinReachInTheWorkArea)
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT work = monitor.rcWork;
    const auto inside = [&](const RECT& r) {
        return r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom;
    };
    const auto onScreen = [&](const char* name) {
        const QWidget* control = form->findChild<QWidget*>(QString::fromLatin1(name));
        const QPoint corner = control->mapToGlobal(QPoint(0, 0));
        return RECT{corner.x(), corner.y(), corner.x() + control->width(), corner.y() + control->height()};
    };
    RECT frame{};
    ASSERT_TRUE(GetWindowRect(Handle(), &frame));
    RECT client{};
    GetClientRect(Handle(), &client);
    std::printf("work area %ld,%ld-%ld,%ld: frame %ld,%ld %ldx%ld, client %ldx%ld\n", work.left, work.top,
                work.right, work.bottom, frame.left, frame.top, frame.right - frame.left,
                frame.bottom - frame.top, client.right, client.bottom);
    EXPECT_TRUE(inside(frame)) << "the frame";
    EXPECT_TRUE(inside(onScreen("ScrollBar1"))) << "the slider";
    EXPECT_TRUE(inside(onScreen("SpeedButton1"))) << "the exit button";
    const long border = (frame.right - frame.left) - client.right;
    const long caption = (frame.bottom - frame.top) - client.bottom;
    if (226 + 976 + border <= work.right && 117 + 800 + caption <= work.bottom) {
        EXPECT_EQ(frame.left, 226);
        EXPECT_EQ(frame.top, 117);
        EXPECT_EQ(client.right, 976);
        EXPECT_EQ(client.bottom, 800);
    }
}

TEST_F(Window, SystemMenuOffersMoveAndClose)
{
    HMENU menu = GetSystemMenu(Handle(), FALSE);
    ASSERT_NE(menu, nullptr);
    // Wine adds an item of its own to every system menu: "About Wine".
    constexpr UINT AboutWine = SC_SCREENSAVE + 1;
    std::vector<UINT> commands;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        const UINT command = GetMenuItemID(menu, i);
        if (!(GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_SEPARATOR) && command != AboutWine)
            commands.push_back(command);
    }
    EXPECT_EQ(commands, (std::vector<UINT>{SC_MOVE, SC_CLOSE}));
}

// The sizes the Linux tests hold the labels to, within the same few percent, and the
// faces: each family found under its own name (the prefix's replacement), none put in
// by Qt's own fallback.
TEST_F(Window, LabelsHaveTheirDesignedSizes)
{
    const struct {
        const char* name;
        QSize designed;
        const char* family;
        int pixelSize;
    } labels[] = {
        {"Label1", {215, 123}, "GOST type B", 112},   {"Label2", {112, 127}, "Times New Roman", 112},
        {"Label3", {236, 55}, "Times New Roman", 48}, {"Label4", {243, 55}, "Times New Roman", 48},
        {"Label5", {59, 55}, "Times New Roman", 48},  {"Label6", {48, 55}, "Times New Roman", 48},
    };
    constexpr double Tolerance = 0.05;
    for (const auto& l : labels) {
        SCOPED_TRACE(l.name);
        QLabel* label = Label(l.name);
        ASSERT_NE(label, nullptr);
        const QFontInfo info(label->font());
        std::printf("%s: %d x %d (designed %d x %d), %s %d px\n", l.name, label->width(), label->height(),
                    l.designed.width(), l.designed.height(), qPrintable(info.family()), info.pixelSize());
        EXPECT_EQ(info.family().toStdString(), l.family);
        EXPECT_EQ(info.pixelSize(), l.pixelSize) << "the character height";
        EXPECT_NEAR(label->width(), l.designed.width(), Tolerance * l.designed.width());
        EXPECT_NEAR(label->height(), l.designed.height(), Tolerance * l.designed.height());
    }
    // The window's font: text height 13 at 11 pixels, so nothing is scaled.
    EXPECT_EQ(QFontInfo(form->font()).family().toStdString(), "MS Sans Serif");
    EXPECT_EQ(form->fontMetrics().height(), 13);
}

} // namespace

int main(int argc, char** argv)
{
    zentrik::TApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
