// Start-up and closing: what is sent first, a link that cannot be opened,
// the ways to close the window, and giving the port back.
#include "Application.h"
#include "DeviceProtocol.h"
#include "EntryPoint.h"
#include "EventLoop.h"
#include "ProcessCounters.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace zentrik::test;

namespace
{

const char* const MissingPort = "/nonexistent/zentrik-port";

QWidget* VisibleForm()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("Form1") && widget->isVisible())
            return widget;
    return nullptr;
}

TEST(StartUp, TimerTicksFromConstructionAndThePollIsTheFirstByte)
{
    ErrorBoxes boxes;
    DeviceEnd pty;
    zentrik::TForm1 form(pty.SlavePath());
    auto* timer = Find<QTimer>(form, "Timer1");
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 50);
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);

    ASSERT_TRUE(RunUntil([&] { return !pty.Received().empty(); }));
    EXPECT_EQ(pty.Received().front(), zentrik::PollRequest);
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// The failed open starts an outage that the failing polls belong to: one box,
// shown before the window, which appears as soon as it is acknowledged.
TEST(StartUp, ClosedLinkShowsOneBoxAndTheWindowStaysUsable)
{
    ErrorBoxes boxes;
    zentrik::TForm1 form(MissingPort);
    // The open failure was shown from inside the constructor, before the window.
    ASSERT_EQ(boxes.Shown().size(), 1u) << boxes.Texts().join(u'|').toStdString();
    EXPECT_TRUE(
        boxes.Shown()[0].text.startsWith(QStringLiteral("Unable to open com port (win error code: ")));
    EXPECT_FALSE(boxes.Shown()[0].formVisible);

    form.show();
    TickCounter ticks(form);
    ASSERT_TRUE(ticks.WaitFor(10));
    ASSERT_EQ(boxes.Shown().size(), 1u) << boxes.Texts().join(u'|').toStdString();

    // Every change of the slider tries again and shows its failure.
    auto* slider = Find<QScrollBar>(form, "ScrollBar1");
    auto* percent = Find<QLabel>(form, "Label1");
    for (int position = 1; position <= 2; ++position) {
        QTest::keyClick(slider, Qt::Key_Right);
        EXPECT_EQ(slider->value(), position);
        EXPECT_EQ(percent->text(), QStringLiteral("0 %"));
        ASSERT_EQ(boxes.Shown().size(), 1 + static_cast<std::size_t>(position));
        EXPECT_TRUE(boxes.Shown().back().text.startsWith(QStringLiteral("WriteFile function failed")));
    }
    for (const ShownBox& box : boxes.Shown()) {
        EXPECT_EQ(box.title, zentrik::TApplication::Instance()->Title());
        EXPECT_EQ(box.openBoxes, 1);
    }
}

// The entry point's loop ends when the window closes, by its exit button or
// by its close box, and not when a start-up error box closes.
TEST(Closing, ExitButtonAndCloseBoxEndTheLoop)
{
    DeviceEnd pty;
    const struct {
        std::string port;
        bool byButton;
    } cases[] = {{pty.SlavePath(), true}, {pty.SlavePath(), false}, {MissingPort, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.port << (c.byButton ? " exit button" : " close box"));
        ErrorBoxes boxes;
        bool closed = false;
        int ticksSeen = 0;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget* form = VisibleForm();
            if (!form || closed || ++ticksSeen < 10)
                return;
            closed = true;
            if (c.byButton)
                QTest::mouseClick(Find<QAbstractButton>(*form, "SpeedButton1"), Qt::LeftButton);
            else
                form->windowHandle()->close();
        });
        closer.start(20);

        EXPECT_EQ(zentrik::RunMainWindow(c.port), 0);
        EXPECT_TRUE(closed);
        EXPECT_EQ(VisibleForm(), nullptr);
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_NE(widget->objectName(), QStringLiteral("Form1"));
    }
}

// SIGTERM, SIGINT and SIGHUP close the window like its exit button: the loop
// ends with status 0 and the port is given back (exclusive flag cleared, lock
// dropped), also when an error box is open, which does not wait to be
// acknowledged. A request during the start-up box ends the program before the
// window shows. A second signal during teardown does not cut it short.
TEST(Closing, TerminationRequestsCloseLikeTheExitButton)
{
    enum class When { Running, BoxOpen, StartUpBox };
    DeviceEnd pty;
    const struct {
        int signal;
        When when;
    } cases[] = {{SIGTERM, When::Running},
                 {SIGINT, When::Running},
                 {SIGHUP, When::BoxOpen},
                 {SIGTERM, When::StartUpBox}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << strsignal(c.signal) << " " << static_cast<int>(c.when));
        bool sent = false;
        int waited = 0;
        bool shown = false;
        bool acknowledged = false; // by the test, after waiting in vain
        QTimer requester;
        QObject::connect(&requester, &QTimer::timeout, [&] {
            QWidget* form = VisibleForm();
            shown = shown || form;
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (sent) {
                if (box && ++waited > 500) { // about 10 s
                    acknowledged = true;
                    box->close();
                }
                return;
            }
            if (c.when == When::BoxOpen && form && !box)
                pty.Stall(); // the next poll fails and shows a box
            const bool ready = c.when == When::Running ? form != nullptr : box != nullptr;
            if (!ready)
                return;
            sent = true;
            if (form) // the second request comes while the labels are destroyed
                QObject::connect(Find<QLabel>(*form, "Label2"), &QObject::destroyed,
                                 [&] { kill(getpid(), SIGTERM); });
            kill(getpid(), c.signal);
        });
        requester.start(20);

        const std::string port = c.when == When::StartUpBox ? MissingPort : pty.SlavePath();
        EXPECT_EQ(zentrik::RunMainWindow(port), 0);
        EXPECT_TRUE(sent);
        EXPECT_FALSE(acknowledged) << "the request waited for the box";
        EXPECT_EQ(shown, c.when != When::StartUpBox);
        EXPECT_EQ(VisibleForm(), nullptr);

        zentrik::TComPort next;
        next.Port = pty.SlavePath();
        EXPECT_NO_THROW(next.Open());
        next.Close();
        pty.Received();
        pty.Forget();
    }
}

TEST(Closing, ThePortIsGivenBackWithTheWindow)
{
    DeviceEnd pty;
    auto form = std::make_unique<zentrik::TForm1>(pty.SlavePath());
    ASSERT_TRUE(RunUntil([&] { return !pty.Received().empty(); }));

    zentrik::TComPort second;
    second.Port = pty.SlavePath();
    EXPECT_THROW(second.Open(), zentrik::EComPort); // held by the window

    form.reset();
    EXPECT_NO_THROW(second.Open());
    second.Close();
}

// A hand-over that is waiting or posted when the window goes must not reach
// its labels afterwards. Whether the watching thread has posted its call by
// then is up to the scheduler, so this runs many rounds; the sanitizer builds
// catch a late call.
TEST(Closing, DestroyedWhileReadingsArrive)
{
    ErrorBoxes boxes;
    DeviceEnd pty;
    for (int round = 0; round < 40; ++round) {
        auto form = std::make_unique<zentrik::TForm1>(pty.SlavePath());
        ASSERT_TRUE(RunUntil([&] { return !pty.Received().empty(); }));
        pty.Write({1, 2, 3});
        // Without taking events, so the hand-over is still to come.
        QElapsedTimer clock;
        clock.start();
        while (pty.Unread() == 0 && clock.elapsed() < 30000)
            std::this_thread::yield();
        form.reset();
        QCoreApplication::sendPostedEvents();
        pty.Forget();
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// Unplugging the device is one outage: one box, whether the link's own report
// or a failing poll comes first. The idle window then burns no processor, the
// slider still answers (each change shows its failure) and the window closes
// cleanly.
TEST(Unplug, OneBoxNoBusyProcessorUsableAndClosesCleanly)
{
    ErrorBoxes boxes;
    DeviceEnd pty;
    auto form = std::make_unique<zentrik::TForm1>(pty.SlavePath());
    form->show();
    TickCounter ticks(*form);
    ASSERT_TRUE(RunUntil([&] { return !pty.Received().empty(); }));

    pty.HangUp();
    ASSERT_TRUE(RunUntil([&] { return !boxes.Shown().empty(); }));
    // Time for every failing poll and the link's report to reach the display.
    ASSERT_TRUE(ticks.WaitFor(20));
    EXPECT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join(u'|').toStdString();

    const auto before = zentrik::test::ProcessCpuTime();
    QElapsedTimer span;
    span.start();
    QTest::qWait(1000); // a span to measure over, not a wait for an event
    const double load =
        (zentrik::test::ProcessCpuTime() - before).count() * 1000.0 / static_cast<double>(span.elapsed());
    EXPECT_LT(load, 0.5) << "share of a core used by the idle, unplugged window";
    EXPECT_EQ(boxes.Texts().size(), 1);

    auto* slider = Find<QScrollBar>(*form, "ScrollBar1");
    auto* percent = Find<QLabel>(*form, "Label1");
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(slider->value(), zentrik::MaxPosition);
    EXPECT_EQ(percent->text(), QStringLiteral("0 %"));
    ASSERT_EQ(boxes.Texts().size(), 2);
    EXPECT_TRUE(boxes.Texts().back().startsWith(QStringLiteral("WriteFile function failed")));

    form.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(boxes.Texts().size(), 2);
}

// A device that stops reading: a byte the line does not take within the write
// time-out is a failed write, never a success. Label1 keeps its text, the
// failure is shown, and once the device reads again the next change goes out.
TEST(StalledDevice, AWriteThatTimesOutIsAFailure)
{
    ErrorBoxes boxes;
    DeviceEnd pty;
    zentrik::TForm1 form(pty.SlavePath());
    form.show();
    ASSERT_TRUE(RunUntil([&] { return !pty.Received().empty(); }));
    const QString timedOut = QStringLiteral("WriteFile function failed (win error code: 121)");

    pty.Stall();
    ASSERT_TRUE(RunUntil([&] { return !boxes.Shown().empty(); }));
    EXPECT_EQ(boxes.Texts(), QStringList({timedOut})); // the poll's

    auto* slider = Find<QScrollBar>(form, "ScrollBar1");
    auto* percent = Find<QLabel>(form, "Label1");
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(slider->value(), zentrik::MaxPosition);
    EXPECT_EQ(percent->text(), QStringLiteral("0 %"));
    EXPECT_EQ(boxes.Texts(), QStringList({timedOut, timedOut}));

    pty.Received();
    pty.Forget();
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(percent->text(), QStringLiteral("100 %"));
    EXPECT_EQ(pty.CommandsBefore(zentrik::BrightnessCommand(232)), ByteString());
    EXPECT_EQ(boxes.Texts().size(), 2);
}

} // namespace
