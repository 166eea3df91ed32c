// The readings and the percent are drawn from kept glyph images: every text
// they can show must look as plain text rendering draws it.
#include "DeviceEnd.h"
#include "DeviceProtocol.h"
#include "ErrorBoxes.h"
#include "EventLoop.h"
#include "GlyphLabel.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QScreen>

#include <functional>
#include <memory>

using namespace zentrik::test;

namespace
{

struct Difference {
    int pixels = 0; // pixels that differ at all
    int most = 0;   // largest difference of one channel, in 1/255
};

Difference Compare(const QImage& a, const QImage& b)
{
    Difference d;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            d.pixels += most > 0;
            d.most = std::max(d.most, most);
        }
    return d;
}

// A plain QLabel dressed as `label`: its font, colours and alignment, and a
// sibling of it so that it inherits what the label inherits. Behind a label
// that fills nothing the window shows the nearest parent that fills its own
// background (or the window itself), which the glyph label paints as its
// background: the plain label fills its background with that.
std::unique_ptr<QLabel> PlainLike(const QLabel* label)
{
    auto plain = std::make_unique<QLabel>(label->parentWidget());
    plain->setFont(label->font());
    const QWidget* behind = label->parentWidget();
    while (!behind->isWindow() && !behind->autoFillBackground())
        behind = behind->parentWidget();
    QPalette palette = label->palette();
    palette.setBrush(QPalette::Window, behind->palette().brush(behind->backgroundRole()));
    plain->setPalette(palette);
    plain->setBackgroundRole(QPalette::Window);
    plain->setAutoFillBackground(true);
    plain->setForegroundRole(label->foregroundRole());
    plain->setAlignment(label->alignment());
    return plain;
}

// Shows every text in the label and in a plain QLabel of the same font and
// colours, and compares the two pictures.
void ExpectPlainLook(QLabel* label, int count, const std::function<QString(int)>& text)
{
    auto* cached = qobject_cast<zentrik::TGlyphLabel*>(label);
    ASSERT_NE(cached, nullptr);
    const auto plain = PlainLike(label);
    Difference worst;
    for (int i = 0; i < count; ++i) {
        label->setText(text(i));
        label->adjustSize();
        plain->setText(text(i));
        plain->adjustSize();
        ASSERT_EQ(label->size(), plain->size()) << i;
        const Difference d = Compare(label->grab().toImage(), plain->grab().toImage());
        // The percent's lettering face (synthesized italic) leaves a few more
        // faint edge pixels than the readings' face; each differs by 4/255 at most.
        EXPECT_LE(d.pixels, 32) << qPrintable(text(i));
        EXPECT_LE(d.most, 4) << qPrintable(text(i));
        worst = {std::max(worst.pixels, d.pixels), std::max(worst.most, d.most)};
    }
    // The glyphs were drawn from kept images, not by QLabel.
    EXPECT_GT(cached->KeptGlyphs(), 0);
    std::printf("%s: %lld glyphs kept; at most %d pixels differ, by at most %d/255\n",
                qPrintable(label->objectName()), static_cast<long long>(cached->KeptGlyphs()), worst.pixels,
                worst.most);
}

TEST(GlyphLabel, EveryReadingAndEveryPercentLookAsPlainText)
{
    DeviceEnd pty;
    ErrorBoxes boxes;
    zentrik::TForm1 form(pty.SlavePath());
    ExpectPlainLook(Find<QLabel>(form, "Label2"), 256,
                    [](int r) { return QString::fromStdString(zentrik::ReadingText(std::uint8_t(r))); });
    ExpectPlainLook(Find<QLabel>(form, "Label1"), zentrik::MaxPosition + 1,
                    [](int p) { return QString::fromStdString(zentrik::BrightnessText(p)); });
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// Counts the label's paints and keeps the region of the last.
class Paints : public QObject
{
public:
    explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;
    QRegion last;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            last = static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

// The window's pixels in `area` (window coordinates), as shown.
QImage Shown(QWidget& window, const QRect& area)
{
    return window.screen()
        ->grabWindow(window.winId(), area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// In the window a new reading is painted only where its glyphs differ from
// those of the reading shown before: after any sequence of readings (a ramp,
// jumps, a longer text and back) the window shows what a plain QLabel shows in
// the same spot, and what the last reading left where the next one has the
// same glyphs stays untouched. Once the window shows a reading, the next is
// repainted only round the glyphs that differ.
TEST(GlyphLabel, TheWindowShowsEachReadingWhateverCameBefore)
{
    DeviceEnd pty;
    ErrorBoxes boxes;
    zentrik::TForm1 form(pty.SlavePath());
    form.show();
    auto* label = Find<zentrik::TGlyphLabel>(form, "Label2");
    Paints paints(label);
    ASSERT_TRUE(RunUntil([&] { return paints.count > 0; }));
    std::vector<int> readings;
    for (int r = 0; r < 256; ++r)
        readings.push_back(r);
    for (int r : {0, 255, 249, 250, 249, 25, 26, 125, 100, 7, 7, 200})
        readings.push_back(r);
    struct Step {
        QString text;
        QRect geometry; // the label's, in its parent
        QRect area;     // what the panel does not cut off of it, in the window
        QImage shown;
    };
    std::vector<Step> steps;
    for (int r : readings) {
        const QString text = QString::fromStdString(zentrik::ReadingText(std::uint8_t(r)));
        const int before = paints.count;
        const bool changes = label->text() != text;
        label->ShowText(text);
        if (changes) {
            ASSERT_TRUE(RunUntil([&] { return paints.count > before; })) << r;
        }
        const QRect visible = label->visibleRegion().boundingRect();
        const QRect area(label->mapTo(&form, visible.topLeft()), visible.size());
        steps.push_back({text, label->geometry(), area, Shown(form, area)});
    }

    // The reference: each text in a plain QLabel over the same spot, the glyph
    // label hidden. The kept glyphs differ from QLabel's own drawing by a few
    // faint edge pixels (as in the test above).
    label->hide();
    const auto plain = PlainLike(label);
    Paints plainPaints(plain.get());
    plain->show();
    for (const Step& step : steps) {
        const int before = plainPaints.count;
        plain->setText(step.text);
        plain->setGeometry(step.geometry);
        plain->update();
        ASSERT_TRUE(RunUntil([&] { return plainPaints.count > before; })) << qPrintable(step.text);
        const Difference d = Compare(step.shown, Shown(form, step.area));
        EXPECT_LE(d.pixels, 32) << qPrintable(step.text);
        EXPECT_LE(d.most, 4) << qPrintable(step.text);
    }
    plain->hide();
    label->show();

    // The clipping itself: a mark left in the window's backing store where
    // "1,04 В" and "1,08 В" have the same glyph ("1", at the left) outlives the
    // paint of the second.
    for (const QString& text : {QStringLiteral("2,00 В"), QStringLiteral("1,04 В")}) {
        const int before = paints.count;
        label->ShowText(text);
        ASSERT_TRUE(RunUntil([&] { return paints.count > before; }));
    }
    const QRect contents = label->contentsRect();
    const QPoint mark = label->mapTo(&form, QPoint(contents.left() + 1, contents.center().y()));
    auto* store = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
    ASSERT_NE(store, nullptr) << "the window's backing store is no image";
    const QPoint markInStore = mark * store->devicePixelRatio();
    const QRgb magenta = qRgb(255, 0, 255);
    store->setPixel(markInStore, magenta);
    const int before = paints.count;
    label->ShowText(QStringLiteral("1,08 В"));
    ASSERT_TRUE(RunUntil([&] { return paints.count > before; }));
    // Only round the last digit's glyph: a third of the label's width at most.
    const QRect repainted = paints.last.boundingRect();
    EXPECT_LT(repainted.width(), label->width() / 3) << repainted.x() << "+" << repainted.width();
    EXPECT_EQ(Shown(form, QRect(mark, QSize(1, 1))).pixel(0, 0), magenta)
        << "the paint of a reading with the same first glyph repainted that glyph too";
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// A font small enough for Qt's own glyph cache is left to QLabel.
TEST(GlyphLabel, SmallTextIsQLabelsOwn)
{
    zentrik::TGlyphLabel label;
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(48);
    label.setFont(font);
    label.setText(QStringLiteral("1,04 В"));
    label.adjustSize();
    QLabel plain;
    plain.setFont(font);
    plain.setText(label.text());
    plain.adjustSize();
    EXPECT_EQ(label.grab().toImage(), plain.grab().toImage());
    EXPECT_EQ(label.KeptGlyphs(), 0);
}

} // namespace
