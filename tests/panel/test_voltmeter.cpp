// The voltmeter: a poll byte every tick, every received byte shown as volts.
#include "DeviceProtocol.h"
#include "EventLoop.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

using namespace zentrik::test;

namespace
{

// Uses the form and pty set up by WindowFixture, and keeps a pointer to the voltmeter's reading
// label so each test can read it directly.
class Voltmeter : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // Looked up only after the base set-up has built the form; Label2 is the voltmeter's
        // reading.
        label = Find<QLabel>(*form, "Label2");
    }

    QLabel* label = nullptr;
};

TEST_F(Voltmeter, ShowsEveryReadingByte)
{
    // Each count is 0.04 V, shown with two decimals and a comma: 1 gives 0,04, 25 gives 1,00 and
    // 255 gives 10,20. The last case goes back down from the longest text.
    const struct {
        std::uint8_t reading;
        const char* text;
    } cases[] = {{0, "0,00 В"}, {1, "0,04 В"}, {25, "1,00 В"}, {255, "10,20 В"}, {26, "1,04 В"}};
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        pty.Write({c.reading});
        EXPECT_TRUE(RunUntil([&] { return label->text() == text; })) << int(c.reading);
        // After every reading the label is resized to fit its new text and keeps its top-left
        // corner at 120,176.
        EXPECT_EQ(label->size(), label->sizeHint());
        EXPECT_EQ(label->pos(), QPoint(120, 176));
    }
}

TEST_F(Voltmeter, UnsolicitedBytesAreShownTheLastOneStays)
{
    // Written before the first poll has gone out, two at once.
    pty.Write({25, 255});
    // Both bytes are taken in order, so the label ends on the second one, 255.
    EXPECT_TRUE(RunUntil([&] { return label->text() == QStringLiteral("10,20 В"); }));
}

TEST_F(Voltmeter, PollsEveryTickAndASilentDeviceChangesNothing)
{
    TickCounter ticks(*form);
    ASSERT_TRUE(ticks.WaitFor(5));
    EXPECT_TRUE(RunUntil([&] { return pty.Received().size() >= 5; }));
    // Every byte the device received is a poll, and with no reply the label keeps its start-up
    // text 00.
    for (std::uint8_t byte : pty.Received())
        EXPECT_EQ(byte, zentrik::PollRequest);
    EXPECT_EQ(label->text(), QStringLiteral("00"));
}

} // namespace
