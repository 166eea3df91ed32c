// The window under a failing line: polls go on behind an error box, a line
// that stops taking bytes does not hold the window, and each outage is one box.
#include "DeviceProtocol.h"
#include "EventLoop.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace zentrik::test;

namespace
{

long Polls(const ByteString& bytes)
{
    return std::count(bytes.begin(), bytes.end(), zentrik::PollRequest);
}

// A poll's box is shown from the event loop, not from inside the tick, so the
// timer keeps ticking while it is open: polls reach the device again once the
// line takes bytes, and a poll that succeeds ends the outage, so a hang-up
// while the box is still open is reported (after it).
TEST(Outage, PollsGoOnBehindTheBoxAndASuccessEndsTheOutage)
{
    ErrorBoxes boxes;
    DeviceEnd pty;
    zentrik::TForm1 form(pty.SlavePath());
    form.show();
    TickCounter ticks(form);
    ASSERT_TRUE(RunUntil([&] { return !pty.Received().empty(); }));

    bool pollsWhileOpen = false;
    boxes.OnShown = [&](const QString&) {
        if (boxes.Shown().size() != 1)
            return;
        pty.Received(); // the device reads again
        pty.Forget();
        pollsWhileOpen = RunUntil([&] { return Polls(pty.Received()) >= 10; }, 10s);
        pty.HangUp();
        ticks.WaitFor(10); // the hang-up and the failing polls reach the window
    };
    pty.Stall();
    ASSERT_TRUE(RunUntil([&] { return boxes.Shown().size() >= 2; }, 20s))
        << boxes.Texts().join(u'|').toStdString();
    EXPECT_TRUE(pollsWhileOpen) << "no polls while the box was open";
    EXPECT_TRUE(boxes.Texts()[0].startsWith(QStringLiteral("WriteFile function failed")));
    EXPECT_NE(boxes.Texts()[1], boxes.Texts()[0]);

    ASSERT_TRUE(ticks.WaitFor(10));
    EXPECT_EQ(boxes.Texts().size(), 2); // the unplugged line is one outage
}

// A line that stops taking bytes (the device stopped reading) is one outage:
// one box, while every tick still tries without holding the window for a write
// time-out; polls go out again by themselves once the line takes bytes.
TEST(Outage, AStalledLineLeavesTheWindowResponsiveAndRecoversByItself)
{
    ErrorBoxes boxes;
    DeviceEnd pty;
    zentrik::TForm1 form(pty.SlavePath());
    form.show();
    TickCounter ticks(form);
    ASSERT_TRUE(RunUntil([&] { return !pty.Received().empty(); }));

    pty.Stall();
    ASSERT_TRUE(RunUntil([&] { return !boxes.Shown().empty(); }));
    // The longest wait between ticks: a figure for the log.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longest = 0;
    QObject::connect(Find<QTimer>(form, "Timer1"), &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    // Ticks held for a write time-out (1.1 s) each would take over 40 s.
    const int start = ticks.Count();
    EXPECT_TRUE(RunUntil([&] { return ticks.Count() >= start + 40; }, 10s)) << "the ticks were held back";
    std::printf("longest wait between ticks on a stalled line: %lld ms\n", static_cast<long long>(longest));
    EXPECT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join(u'|').toStdString();

    pty.Received(); // the device reads again
    pty.Forget();
    EXPECT_TRUE(RunUntil([&] { return Polls(pty.Received()) >= 5; }));
    EXPECT_EQ(boxes.Texts().size(), 1);
}

} // namespace
