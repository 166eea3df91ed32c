/*
 * Counts the ticks of a form's timer and shows the form on its device end for each test.
 */
#include "WindowFixture.h"

#include "EventLoop.h"

#include <QTest>
#include <QTimer>

namespace zentrik::test
{

TickCounter::TickCounter(QWidget& form)
{
    // The lambda keeps its own share of the counter, so ticks after this object is gone still land
    // in a live int.
    QObject::connect(Find<QTimer>(form, "Timer1"), &QTimer::timeout, [count = count_] { ++*count; });
}

bool TickCounter::WaitFor(int ticks) const
{
    const int target = *count_ + ticks;
    return RunUntil([&] { return *count_ >= target; });
}

void WindowFixture::SetUp()
{
    form = std::make_unique<TForm1>(pty.SlavePath());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void WindowFixture::TearDown()
{
    EXPECT_EQ(boxes.Texts(), QStringList());
}

} // namespace zentrik::test
