/*
 * Checks brightness commands and texts, and reading texts, against worked tables, and that every
 * position's percent rises from 0 to 100. GlobalLocale swaps in a global locale with a Separator
 * facet for one scope and restores the previous one when that scope ends.
 */
#include "DeviceProtocol.h"

#include <gtest/gtest.h>

#include <locale>
#include <set>

using namespace zentrik;

namespace
{

struct PositionCase {
    int position;
    int command;
    const char* text;
};

struct ReadingCase {
    int reading;
    const char* text;
};

// Decimal separator of our choosing, to prove the texts do not depend on it.
class Separator : public std::numpunct<char>
{
public:
    explicit Separator(char point) : point_(point) {}

protected:
    char do_decimal_point() const override { return point_; }
    // The thousands separator is always the other mark, so the two never coincide.
    char do_thousands_sep() const override { return point_ == ',' ? '.' : ','; }
    std::string do_grouping() const override { return "\3"; }

private:
    char point_;
};

class GlobalLocale
{
public:
    // std::locale::global returns the locale it replaces, kept here for the destructor; the new
    // locale takes ownership of the facet.
    explicit GlobalLocale(char point)
        : previous_(std::locale::global(std::locale(std::locale::classic(), new Separator(point))))
    {
    }
    ~GlobalLocale() { std::locale::global(previous_); }

private:
    std::locale previous_;
};

} // namespace

TEST(DeviceProtocol, BrightnessOfWorkedPositions)
{
    // In every row the command is the position plus 0x11, e.g. 116 + 17 = 133 = 0x85; positions 0
    // and 1 both show 0 %.
    const PositionCase cases[] = {
        {0, 0x11, "0 %"},    {1, 0x12, "0 %"},     {2, 0x13, "1 %"},     {116, 0x85, "50 %"},
        {118, 0x87, "51 %"}, {232, 0xF9, "100 %"}, {233, 0xFA, "100 %"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(BrightnessCommand(c.position), c.command);
        EXPECT_EQ(BrightnessText(c.position), c.text);
    }
}

TEST(DeviceProtocol, EveryPercentReachedAndNoCommandLooksLikeAPoll)
{
    std::set<int> percents;
    int previous = 0;
    for (int p = MinPosition; p <= MaxPosition; ++p) {
        const int percent = BrightnessPercent(p);
        EXPECT_GE(percent, previous) << "position " << p;
        previous = percent;
        percents.insert(percent);
        EXPECT_NE(BrightnessCommand(p), PollRequest) << "position " << p;
    }
    // 101 distinct values that never go down, from 0 to 100, mean every whole percent is reached
    // by some position.
    EXPECT_EQ(percents.size(), 101u);
    EXPECT_EQ(*percents.begin(), 0);
    EXPECT_EQ(*percents.rbegin(), 100);
}

TEST(DeviceProtocol, ReadingTextUsesACommaUnderAnyLocale)
{
    // In these rows each reading step is 0,04 В: 25 gives 1,00 and 255 gives 10,20.
    const ReadingCase cases[] = {
        {0, "0,00 В"}, {1, "0,04 В"}, {25, "1,00 В"}, {26, "1,04 В"}, {127, "5,08 В"}, {255, "10,20 В"},
    };
    // A comma and a point as the locale's decimal point must give identical texts.
    for (char point : {',', '.'}) {
        GlobalLocale locale(point);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.reading);
            EXPECT_EQ(ReadingText(static_cast<std::uint8_t>(c.reading)), c.text);
        }
    }
}
