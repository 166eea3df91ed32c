// The brightness slider: one command byte per real position change, by keys,
// arrow buttons, track clicks and dragging; the percent text after the send.
#include "DeviceProtocol.h"
#include "EventLoop.h"
#include "SliderParts.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

using namespace zentrik::test;

namespace
{

// The fixture works with the window's ScrollBar1 slider and Label1 percent text. Sent() proves it
// has everything by moving to a marker position and waiting for that command, which the window
// writes to the pseudo-terminal after the earlier ones.
class Brightness : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        slider = Find<QScrollBar>(*form, "ScrollBar1");
        label = Find<QLabel>(*form, "Label1");
    }

    // Moves the slider to position and forgets what has been sent so far.
    void Start(int position)
    {
        // Setting the value the slider already has sends no command, so waiting for one would run
        // until WaitUntil's timeout.
        if (slider->value() != position) {
            slider->setValue(position);
            pty.CommandsBefore(zentrik::BrightnessCommand(position));
        }
    }

    // The commands sent since Start, proved complete by a marker move that
    // goes out after them.
    ByteString Sent()
    {
        // The marker has to differ from the current value to send anything: it is 200 normally and
        // 201 when the slider already sits at 200.
        const int marker = slider->value() == 200 ? 201 : 200;
        slider->setValue(marker);
        return pty.CommandsBefore(zentrik::BrightnessCommand(marker));
    }

    QRect Part(QStyle::SubControl part) { return PartRect(*slider, part); }

    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        // sendEvent delivers the event synchronously, so the slider has already reacted when Mouse
        // returns.
        QMouseEvent event(type, at, slider->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider, &event);
    }

    QScrollBar* slider = nullptr;
    QLabel* label = nullptr;
};

TEST_F(Brightness, NothingSentAtStartUp)
{
    // At start-up, position 0 is shown as "0 %" and no brightness byte is written.
    EXPECT_EQ(label->text(), QStringLiteral("0 %"));
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(Sent(), ByteString());
}

TEST_F(Brightness, Keys)
{
    // Each row gives the position before, the key, the position after, the bytes sent and the
    // label text; a null text means the label must keep its earlier text. The table pairs position
    // 0 with byte 17, 1 with 18 and 233 with 250, and shows position 1 as "0 %" and 2 as "1 %".
    // Keys pressed at an end of the range move nothing and send nothing.
    const struct {
        int from;
        Qt::Key key;
        int to;
        ByteString sent;
        const char* text;
    } cases[] = {
        {150, Qt::Key_Home, 0, {17}, "0 %"},         {150, Qt::Key_End, 233, {250}, "100 %"},
        {0, Qt::Key_Right, 1, {18}, "0 %"},          {1, Qt::Key_Right, 2, {19}, "1 %"},
        {2, Qt::Key_Left, 1, {18}, "0 %"},           {117, Qt::Key_Up, 116, {133}, "50 %"},
        {117, Qt::Key_Down, 118, {135}, "51 %"},     {117, Qt::Key_PageUp, 116, {133}, "50 %"},
        {117, Qt::Key_PageDown, 118, {135}, "51 %"}, {0, Qt::Key_Left, 0, {}, nullptr},
        {0, Qt::Key_Home, 0, {}, nullptr},           {0, Qt::Key_PageUp, 0, {}, nullptr},
        {233, Qt::Key_Down, 233, {}, nullptr},       {233, Qt::Key_End, 233, {}, nullptr},
        {233, Qt::Key_PageDown, 233, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "from " << c.from << " key " << QKeySequence(c.key).toString().toStdString());
        Start(c.from);
        const QString before = label->text();
        QTest::keyClick(slider, c.key);
        EXPECT_EQ(slider->value(), c.to);
        EXPECT_EQ(label->text(), c.text ? QString::fromUtf8(c.text) : before);
        EXPECT_EQ(Sent(), c.sent);
    }
}

TEST_F(Brightness, LabelGrowsWithItsText)
{
    const int narrow = label->width();
    Start(233);
    EXPECT_EQ(label->text(), QStringLiteral("100 %"));
    EXPECT_GT(label->width(), narrow);
    EXPECT_EQ(label->size(), label->sizeHint());
    // The label's top-left corner stays at this spot while its size follows the text.
    EXPECT_EQ(label->pos(), QPoint(128, 136));
}

TEST_F(Brightness, ArrowButtonsAndTrackStepByOne)
{
    Start(100);
    const struct {
        QStyle::SubControl part;
        int to;
    } clicks[] = {
        {QStyle::SC_ScrollBarAddLine, 101},
        {QStyle::SC_ScrollBarSubLine, 100},
        {QStyle::SC_ScrollBarAddPage, 101},
        {QStyle::SC_ScrollBarSubPage, 100},
    };
    for (const auto& click : clicks) {
        const QRect part = Part(click.part);
        // An invalid rect means the current style has no such part, so there would be no point to
        // click.
        ASSERT_TRUE(part.isValid());
        // Far from the thumb, where some styles would jump to the pointer.
        const QPoint at =
            click.part == QStyle::SC_ScrollBarAddPage   ? QPoint(part.right() - 2, part.center().y())
            : click.part == QStyle::SC_ScrollBarSubPage ? QPoint(part.left() + 2, part.center().y())
                                                        : part.center();
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        EXPECT_EQ(slider->value(), click.to) << click.part;
    }
    // The bytes come one per click, in order: position 101 sends 118 and 100 sends 117.
    EXPECT_EQ(Sent(), ByteString({118, 117, 118, 117}));
}

TEST_F(Brightness, DragSendsOneCommandPerPositionPassed)
{
    Start(10);
    const QPoint grip = Part(QStyle::SC_ScrollBarSlider).center();
    Mouse(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    ByteString expected;
    // The pointer moves one pixel at a time. A pixel may not reach a new position, so only the
    // steps that changed the value add an expected byte.
    for (int dx = 1; dx <= 60; ++dx) {
        const int before = slider->value();
        Mouse(QEvent::MouseMove, grip + QPoint(dx, 0), Qt::LeftButton);
        if (slider->value() != before)
            expected.push_back(zentrik::BrightnessCommand(slider->value()));
    }
    Mouse(QEvent::MouseButtonRelease, grip + QPoint(60, 0), Qt::NoButton);

    ASSERT_GE(expected.size(), 30u); // the drag did cross many positions
    EXPECT_EQ(label->text(), QString::fromStdString(zentrik::BrightnessText(slider->value())));
    EXPECT_EQ(Sent(), expected); // and releasing added nothing
}

} // namespace
