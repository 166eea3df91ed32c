// The application object: its title, the error box text, and how errors are
// shown one at a time.
#include "Application.h"
#include "EventGuard.h"
#include "EventLoop.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

using namespace zentrik::test;
using zentrik::ApplicationTitle;
using zentrik::ErrorBoxText;
using zentrik::TApplication;

namespace
{

TEST(ApplicationTitle, FromExecutableName)
{
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"panel.main.exe", "panel"},
        {"PANEL.EXE", "Panel"},
        {"zentrik", "zentrik"},
        {"/usr/local/bin/ZenTrik", "Zentrik"},
        {"/opt/v1.2/zentrik.bin", "zentrik"}, // a dot in a folder does not cut
        {"./ZENTRIK", "Zentrik"},
        {"zEN", "zen"},
        {"ПАНЕЛЬ.exe", "Панель"},
        {".hidden", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
}

TEST(ApplicationTitle, IsTheRunningExecutablesNotTheWindowCaption)
{
    const QString title = TApplication::Instance()->Title();
    EXPECT_EQ(title, ApplicationTitle(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(title, QStringLiteral("test_panel"));
}

TEST(ErrorBoxText, PeriodAfterCharactersAboveIt)
{
    const struct {
        const char* message;
        const char* text;
    } cases[] = {
        {"Unable to open com port (win error code: 2)", "Unable to open com port (win error code: 2)"},
        {"Port lost", "Port lost."},
        {"Error 9", "Error 9."},
        {"Done.", "Done."},
        {"Trailing space ", "Trailing space "},
        {"comma,", "comma,"},    // 0x2C
        {"dash-", "dash-"},      // 0x2D
        {"slash/", "slash/."},   // 0x2F, the first code above "."
        {"Помилка", "Помилка."}, // any non-ASCII letter is above "."
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.text)) << c.message;
}

TEST(ReportError, ShowsAModalStopBoxWithTheApplicationTitle)
{
    ErrorBoxes boxes;
    zentrik::ReportError(std::runtime_error("Port lost"));

    ASSERT_EQ(boxes.Shown().size(), 1u);
    const ShownBox& box = boxes.Shown()[0];
    EXPECT_EQ(box.text, QStringLiteral("Port lost."));
    EXPECT_EQ(box.title, TApplication::Instance()->Title());
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, 1);
}

TEST(ReportError, OneBoxAtATimeAndDuplicatesDropped)
{
    ErrorBoxes boxes;
    bool firstA = true;
    boxes.OnShown = [&](const QString& text) {
        if (text == QLatin1String("A.") && firstA) {
            firstA = false;
            zentrik::ReportError(QStringLiteral("B"));
            zentrik::ReportError(QStringLiteral("A"));  // the box on screen
            zentrik::ReportError(QStringLiteral("B.")); // same text as one waiting
            zentrik::ReportError(QStringLiteral("C"));
        } else if (text == QLatin1String("B.")) {
            zentrik::ReportError(QStringLiteral("A")); // no longer on screen: shown again
            zentrik::ReportError(QStringLiteral("C")); // still waiting
        }
    };
    // Returns only when every box, waiting ones included, has been acknowledged.
    zentrik::ReportError(QStringLiteral("A"));

    EXPECT_EQ(boxes.Texts(), QStringList({"A.", "B.", "C.", "A."}));
    for (const ShownBox& box : boxes.Shown())
        EXPECT_EQ(box.openBoxes, 1) << box.text.toStdString();
}

TEST(EventGuard, ReportsEveryFailureOfAnAction)
{
    ErrorBoxes boxes;
    zentrik::TEventGuard guard;
    bool ran = false;
    guard.Run([&] { ran = true; });
    guard.Run([] { throw std::runtime_error("Write failed"); });
    guard.Run([] { throw std::runtime_error("Write failed"); });
    guard.Run([] { throw 42; });

    EXPECT_TRUE(ran);
    EXPECT_EQ(boxes.Texts(), QStringList({"Write failed.", "Write failed.", "Unknown error."}));
}

// A failing poll is reported once per outage, and not from inside the poll:
// the box comes from the event loop after it, so the timer is free to tick
// while the box is open.
TEST(EventGuard, ReportsAPollFailureOncePerOutageAfterThePoll)
{
    ErrorBoxes boxes;
    zentrik::TEventGuard guard;
    const auto fail = [] { throw std::runtime_error("Poll failed"); };
    const auto succeed = [] {};
    const auto shownAfterEvents = [&] {
        QCoreApplication::sendPostedEvents();
        RunUntil([&] { return QApplication::activeModalWidget() == nullptr; });
        return boxes.Texts();
    };

    guard.Poll(fail);
    EXPECT_EQ(boxes.Texts().size(), 0) << "shown from inside the poll";
    guard.Poll(fail);
    guard.Poll(fail);
    EXPECT_EQ(shownAfterEvents().size(), 1);

    guard.Run(fail); // a failed action does not end the outage
    guard.Poll(fail);
    EXPECT_EQ(shownAfterEvents().size(), 2);

    guard.Poll(succeed);
    guard.Poll(fail);
    guard.Poll(fail);
    EXPECT_EQ(shownAfterEvents(), QStringList({"Poll failed.", "Poll failed.", "Poll failed."}));

    // The link's own report of a failure is part of the outage, before or
    // after the first failing poll; so is a failed open.
    boxes.Clear();
    guard.Poll(succeed);
    guard.LinkFailure(QStringLiteral("Device gone"));
    guard.Poll(fail);
    guard.Poll(succeed);
    guard.ReceptionWorked();
    guard.Poll(fail);
    guard.LinkFailure(QStringLiteral("Device gone"));
    EXPECT_EQ(shownAfterEvents(), QStringList({"Device gone.", "Poll failed."}));

    boxes.Clear();
    guard.Poll(succeed);
    guard.Open([] { throw std::runtime_error("Open failed"); });
    guard.Poll(fail);
    guard.LinkFailure(QStringLiteral("Device gone"));
    EXPECT_EQ(shownAfterEvents(), QStringList({"Open failed."}));
}

// Reception that keeps failing while polls go out is one outage: a poll that
// succeeds does not end it, a byte read does.
TEST(EventGuard, ReceptionFailingWhilePollsSucceedIsOneOutage)
{
    ErrorBoxes boxes;
    zentrik::TEventGuard guard;
    const auto succeed = [] {};
    for (int i = 0; i < 3; ++i) {
        guard.LinkFailure(QStringLiteral("Read failed"));
        guard.Poll(succeed);
    }
    EXPECT_EQ(boxes.Texts(), QStringList({"Read failed."}));

    guard.ReceptionWorked();
    guard.LinkFailure(QStringLiteral("Read failed"));
    EXPECT_EQ(boxes.Texts(), QStringList({"Read failed.", "Read failed."}));
}

} // namespace
