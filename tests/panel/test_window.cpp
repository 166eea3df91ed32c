// The main window's fixed layout, looks and focus.
#include "ColourScheme.h"
#include "EventLoop.h"
#include "Legibility.h"
#include "Panel.h"
#include "Picture.h"
#include "SpeedButton.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <map>
#include <set>

using namespace zentrik::test;

namespace
{

// Each test gets a fresh window on its own DeviceEnd, and TearDown fails any test during which an
// error box was recorded.
class Window : public ::testing::Test
{
protected:
    void SetUp() override { form = std::make_unique<zentrik::TForm1>(pty.SlavePath()); }
    void TearDown() override { EXPECT_EQ(boxes.Texts(), QStringList()); }

    // Finds a control by object name among the form's children; tests that might not find a
    // control assert that the result is non-null before using it.
    QWidget* Widget(const char* name) { return Find<QWidget>(*form, name); }

    ErrorBoxes boxes;
    DeviceEnd pty;
    // Declared last, so it is destroyed first, while pty and boxes still exist.
    std::unique_ptr<zentrik::TForm1> form;
};

TEST_F(Window, FixedDialogAtItsPlace)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Zentrik"));
    // The position is checked again after show, so the window manager must neither move nor resize
    // the window.
    EXPECT_EQ(form->pos(), QPoint(226, 117));
    EXPECT_EQ(form->size(), QSize(976, 800));
    // Minimum and maximum both equal to the size make the window fixed-size.
    EXPECT_EQ(form->minimumSize(), QSize(976, 800));
    EXPECT_EQ(form->maximumSize(), QSize(976, 800));

    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    // CustomizeWindowHint turns off the default decorations, so only the hints that are set
    // appear: title, system menu and close button.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

    EXPECT_TRUE(form->autoFillBackground());
    EXPECT_EQ(form->palette().color(form->backgroundRole()), QColor(Qt::white)); // the standard scheme
    EXPECT_EQ(form->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_TRUE(form->windowIcon().availableSizes().contains(QSize(32, 32)));

    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_EQ(form->pos(), QPoint(226, 117));
    EXPECT_EQ(form->size(), QSize(976, 800));
}

TEST_F(Window, ControlsAtTheirPlaces)
{
    const struct {
        const char* name;
        const char* parent;
        QRect geometry; // labels: the size is their text's
    } controls[] = {
        {"Image1", "Form1", {16, 8, 457, 321}},   {"SpeedButton1", "Form1", {512, 472, 441, 305}},
        {"Panel1", "Form1", {16, 344, 457, 449}}, {"Label1", "Panel1", {128, 136, 0, 0}},
        {"Label4", "Panel1", {120, 48, 0, 0}},    {"Label5", "Panel1", {368, 296, 0, 0}},
        {"Label6", "Panel1", {56, 288, 0, 0}},    {"ScrollBar1", "Panel1", {104, 304, 265, 41}},
        {"Panel2", "Form1", {504, 8, 457, 449}},  {"Label2", "Panel2", {120, 176, 0, 0}},
        {"Label3", "Panel2", {120, 56, 0, 0}},
    };
    // Labels are checked against their text, not a stored size: they must equal their sizeHint, be
    // at least as wide as the text's advance, and not wrap. Every other control must match its
    // listed size exactly.
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* widget = Widget(c.name);
        ASSERT_NE(widget, nullptr);
        // Positions are relative to the parent, so this check pins the nesting: a control moved to
        // another panel fails even if its coordinates still match.
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent));
        EXPECT_EQ(widget->pos(), c.geometry.topLeft());
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->size(), label->sizeHint());
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
            EXPECT_FALSE(label->wordWrap());
        } else {
            EXPECT_EQ(widget->size(), c.geometry.size());
        }
    }
    // Both panels must draw a one-pixel raised bevel.
    for (const char* name : {"Panel1", "Panel2"}) {
        auto* panel = Find<QFrame>(*form, name);
        EXPECT_EQ(panel->frameShape(), QFrame::Panel) << name;
        EXPECT_EQ(panel->frameShadow(), QFrame::Raised) << name;
        EXPECT_EQ(panel->lineWidth(), 1) << name;
    }
}

TEST_F(Window, FontsColoursAndTexts)
{
    const struct {
        const char* name;
        const char* text;
        const char* family;
        int pixels;
        bool bold;
        bool italic;
        QColor colour;
    } controls[] = {
        {"SpeedButton1", "Вихід", "Times New Roman", 133, true, false, QColor(0, 128, 0)},
        {"Label1", "0 %", "GOST type B", 112, false, true, QColor(0, 0, 255)},
        {"Label4", "Яскравість", "Times New Roman", 48, true, false, QColor(255, 0, 0)},
        {"Label5", "(+)", "Times New Roman", 48, true, false, QColor(255, 0, 0)},
        {"Label6", "(-)", "Times New Roman", 48, true, false, QColor(255, 255, 0)},
        {"Label2", "00", "Times New Roman", 112, false, true, QColor(0, 0, 255)},
        {"Label3", "Вольтметр", "Times New Roman", 48, true, false, QColor(255, 0, 0)},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* widget = Widget(c.name);
        ASSERT_NE(widget, nullptr);
        // font() is the requested font. Only the QFontInfo check at the end tells which face and
        // size were actually resolved.
        const QFont font = widget->font();
        EXPECT_EQ(font.family(), QString::fromLatin1(c.family));
        EXPECT_EQ(font.pixelSize(), c.pixels);
        EXPECT_EQ(font.bold(), c.bold);
        EXPECT_EQ(font.italic(), c.italic);
        // Labels take their colour from WindowText and must not fill their background, so the
        // panel shows through. The exit button takes its colour from ButtonText.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
            EXPECT_EQ(label->palette().color(QPalette::WindowText), c.colour);
            EXPECT_FALSE(label->autoFillBackground());
        } else {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
            EXPECT_EQ(button->palette().color(QPalette::ButtonText), c.colour);
        }
    }
    // "Times New Roman" resolves to a metric-compatible face through fontconfig.
    EXPECT_EQ(QFontInfo(Widget("Label3")->font()).pixelSize(), 48);
}

// The program's font aliases give every label the size of the design, within a
// few percent, whatever faces the machine happens to have besides.
TEST_F(Window, LabelsHaveTheirDesignedSizes)
{
    const struct {
        const char* name;
        QSize designed;
        const char* face;
    } labels[] = {
        {"Label1", {215, 123}, "osifont"},         {"Label2", {112, 127}, "Liberation Serif"},
        {"Label3", {236, 55}, "Liberation Serif"}, {"Label4", {243, 55}, "Liberation Serif"},
        {"Label5", {59, 55}, "Liberation Serif"},  {"Label6", {48, 55}, "Liberation Serif"},
    };
    // Five percent of each designed side. For example, Label1's width of 215 allows anything from
    // 204.25 to 225.75.
    constexpr double Tolerance = 0.05;
    for (const auto& l : labels) {
        SCOPED_TRACE(l.name);
        auto* label = Find<QLabel>(*form, l.name);
        ASSERT_NE(label, nullptr);
        // QFontInfo names the face the request resolved to, so this checks the alias mapping and
        // not the requested family.
        EXPECT_EQ(QFontInfo(label->font()).family().toStdString(), l.face);
        EXPECT_NEAR(label->width(), l.designed.width(), Tolerance * l.designed.width());
        EXPECT_NEAR(label->height(), l.designed.height(), Tolerance * l.designed.height());
    }
    // The window's font: text height 13 at 11 pixels, the height the layout is designed for.
    EXPECT_EQ(QFontInfo(form->font()).family().toStdString(), "DejaVu Sans");
    EXPECT_EQ(form->fontMetrics().height(), 13);
}

TEST_F(Window, SliderAtStartUp)
{
    auto* slider = Find<QScrollBar>(*form, "ScrollBar1");
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), 0);
    // The range 0 to 233 gives 234 positions. With both steps at 1, an arrow key or a click on the
    // track moves exactly one position, and tracking reports each value while dragging.
    EXPECT_EQ(slider->maximum(), 233);
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(slider->singleStep(), 1);
    EXPECT_EQ(slider->pageStep(), 1);
    EXPECT_TRUE(slider->hasTracking());
}

TEST_F(Window, OnlyTheSliderTakesFocusAndKeepsItOnTab)
{
    auto* slider = Find<QScrollBar>(*form, "ScrollBar1");
    // Every child other than the slider refuses focus, which is why Tab and Shift+Tab below have
    // nowhere else to go.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        if (widget != slider) {
            EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << widget->objectName().toStdString();
        }
    }

    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // With no other candidate, activating the window puts focus on the slider.
    EXPECT_EQ(QApplication::focusWidget(), slider);

    QTest::keyClick(slider, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), slider);
    QTest::keyClick(slider, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), slider);

    // A right click on the button must not take focus either.
    QTest::mouseClick(Widget("SpeedButton1"), Qt::RightButton);
    EXPECT_EQ(QApplication::focusWidget(), slider);
}

// Decoded no larger than the box needs (half size covers it; a quarter falls a
// row short), nothing kept after the paint, and the box shows exactly what
// drawing that decode over it without smoothing shows.
TEST_F(Window, PictureDecodedAtTheSizeShown)
{
    auto* image = Find<zentrik::TImage>(*form, "Image1");
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // DecodedSize is invalid until the picture has been decoded, so the test waits for it after
    // the window is exposed.
    ASSERT_TRUE(RunUntil([&] { return image->DecodedSize().isValid(); }));
    // Halving 960x640 gives 480x320, one row short of the 321-row box. That makes 960x640 the
    // smallest decode that covers the box.
    EXPECT_EQ(image->DecodedSize(), QSize(960, 640));

    QImageReader reader(QStringLiteral(":/picture.jpg"));
    reader.setScaledSize(QSize(960, 640));
    // The expected image is built the same way. A plain QPainter does not smooth drawImage unless
    // SmoothPixmapTransform is set, and it stretches the same decode over 457x321.
    QImage expected(457, 321, QImage::Format_RGB32);
    QPainter painter(&expected);
    painter.drawImage(expected.rect(), reader.read());
    painter.end();
    const QImage shown = image->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The comparison is pixel for pixel, so any smoothing or a different decode size makes the
    // images differ.
    EXPECT_EQ(shown, expected);
}

// Four coloured quarters stretched over an odd-sized box: the box is filled
// edge to edge and only the four colours appear, so nothing is blended. A
// format that cannot be decoded smaller is decoded whole.
TEST(Picture, StretchedWithoutSmoothing)
{
    // Each pixel becomes one quarter of the stretched box, so any blending would add colours
    // beyond these four.
    QImage quarters(2, 2, QImage::Format_RGB32);
    quarters.setPixelColor(0, 0, Qt::red);
    quarters.setPixelColor(1, 0, Qt::green);
    quarters.setPixelColor(0, 1, Qt::blue);
    quarters.setPixelColor(1, 1, Qt::white);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("quarters.png"));
    ASSERT_TRUE(quarters.save(file));
    zentrik::TImage picture;
    picture.SetPicture(file);
    // 457x321 is odd both ways, so the halves meet at 228.5 and 160.5 and cannot split evenly.
    picture.resize(457, 321);

    const QImage shown = picture.grab().toImage();
    EXPECT_EQ(picture.DecodedSize(), QSize(2, 2));
    ASSERT_EQ(shown.size(), QSize(457, 321));
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(456, 0), QColor(Qt::green));
    EXPECT_EQ(shown.pixelColor(0, 320), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(456, 320), QColor(Qt::white));
    // These points lie just either side of the middle (228.5, 160.5), one in the top-left quarter
    // and one in the bottom-right.
    EXPECT_EQ(shown.pixelColor(226, 158), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(230, 162), QColor(Qt::white));
    std::set<QRgb> colours;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            colours.insert(shown.pixel(x, y));
    // Exactly four distinct values over the whole grab show that no blended edge pixel was drawn.
    EXPECT_EQ(colours.size(), 4u);
}

// A panel repainted in part shows what a plain frame shows there: the bevel
// wherever the part touches it.
TEST(Panel, PartsRepaintedAsAPlainFrame)
{
    zentrik::TPanel panel;
    QFrame plain;
    // The panel and a plain QFrame get the same style, line width and size, so any difference in a
    // repainted part comes from the panel's own drawing.
    for (QFrame* frame : {static_cast<QFrame*>(&panel), &plain}) {
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        frame->setLineWidth(1);
        frame->resize(120, 80);
    }
    // Renders only the given part, at its own position, into a black image. Everything outside the
    // part stays black in both, so only the part is compared.
    const auto look = [](QFrame& frame, const QRect& part) {
        QImage image(frame.size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        frame.render(&image, part.topLeft(), QRegion(part));
        return image;
    };
    // The parts are one away from the edges, one touching the top-left corner, one touching the
    // bottom-right, and the whole panel.
    for (const QRect part :
         {QRect(10, 10, 50, 30), QRect(0, 0, 50, 30), QRect(60, 40, 60, 40), QRect(0, 0, 120, 80)})
        EXPECT_EQ(look(panel, part), look(plain, part)) << part.x() << "," << part.y();
}

// Under each colour scheme, read from the window's pixels: the window takes the
// scheme's window colour and the panels and labels show it through. Under the
// standard scheme every text is drawn in its designed colour, yellow "(-)"
// included; under a dark and a high-contrast one each text keeps its designed
// hue and stands at a contrast of 4.5 or more against what is behind it; under
// the dark one nothing outside the picture is left white.
TEST(ColourScheme, TextsLegibleUnderEveryScheme)
{
    const QPalette standard = QApplication::palette();
    // Puts the application palette back when the test ends, also when an ASSERT returns early, so
    // later tests run under the standard scheme.
    struct Restore {
        QPalette palette;
        ~Restore() { QApplication::setPalette(palette); }
    } restore{standard};
    const struct {
        const char* name;
        QPalette palette;
        bool designedColours;
        bool whiteAllowed; // the scheme's own white (the high-contrast bevels)
    } schemes[] = {{"standard", standard, true, true},
                   {"dark", DarkPalette(), false, false},
                   {"high contrast", HighContrastPalette(), false, true}};
    const struct {
        const char* name;
        QColor designed;
    } texts[] = {{"Label1", QColor(0, 0, 255)},      {"Label2", QColor(0, 0, 255)},
                 {"Label3", QColor(255, 0, 0)},      {"Label4", QColor(255, 0, 0)},
                 {"Label5", QColor(255, 0, 0)},      {"Label6", QColor(255, 255, 0)},
                 {"SpeedButton1", QColor(0, 128, 0)}};

    for (const auto& scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        QApplication::setPalette(scheme.palette);
        // The window is expected to show the scheme's Base colour behind everything.
        const QColor background = scheme.palette.color(QPalette::Base);
        ErrorBoxes boxes;
        DeviceEnd pty;
        zentrik::TForm1 form(pty.SlavePath());
        // grab renders the window without showing it, and every check below reads this one image.
        const QImage shot = form.grab().toImage();
        const auto inForm = [&](const char* name) {
            const QWidget* widget = Find<QWidget>(form, name);
            return QRect(widget->mapTo(&form, QPoint(0, 0)), widget->size());
        };

        // (2,2) lies inside the window. An offset of 6,6 into each panel is past its one-pixel
        // bevel.
        EXPECT_EQ(shot.pixelColor(2, 2), background);
        for (const char* panel : {"Panel1", "Panel2"})
            EXPECT_EQ(shot.pixelColor(inForm(panel).topLeft() + QPoint(6, 6)), background) << panel;
        for (const auto& t : texts) {
            SCOPED_TRACE(t.name);
            // The text's colour: of the colours drawn at least 20 times, the one
            // that stands out most from the background (the glyphs' insides;
            // their antialiased edges lie between the two).
            const QImage part = shot.copy(inForm(t.name));
            std::map<QRgb, int> counts;
            for (int y = 0; y < part.height(); ++y)
                for (int x = 0; x < part.width(); ++x)
                    ++counts[part.pixel(x, y)];
            // Starting from the background, the most contrasting colour seen at least 20 times
            // wins, so stray antialiased pixels below that count are ignored.
            QColor text = background;
            for (const auto& [rgb, count] : counts)
                if (count >= 20 && zentrik::ContrastRatio(QColor(rgb), background) >
                                       zentrik::ContrastRatio(text, background))
                    text = QColor(rgb);
            // More than a third of the control's rectangle must be exactly the background colour,
            // so a label that fills its own background fails.
            EXPECT_GT(counts[background.rgb()], part.width() * part.height() / 3) << "not on the background";
            const double designed = zentrik::ContrastRatio(t.designed, background);
            const double shown = zentrik::ContrastRatio(text, background);
            std::printf("%s, %s: designed %s at %.2f:1, drawn %s at %.2f:1\n", scheme.name, t.name,
                        qPrintable(t.designed.name()), designed, qPrintable(text.name()), shown);
            // Under the standard scheme the drawn colour must be exactly the designed one. The
            // other schemes may change lightness but not hue.
            if (scheme.designedColours) {
                EXPECT_EQ(text, t.designed);
                continue;
            }
            // 4.5:1 is the WCAG minimum contrast for normal text, and the hue may move by at most
            // 2 degrees.
            EXPECT_GE(shown, 4.5);
            EXPECT_NEAR(text.hslHue(), t.designed.hslHue(), 2) << qPrintable(text.name());
        }
        EXPECT_EQ(boxes.Texts(), QStringList());
        // Schemes that allow white skip this scan. Under the others, no pixel outside the picture
        // may have all three channels at 240 or more.
        if (scheme.whiteAllowed)
            continue;
        const QRect picture = inForm("Image1");
        int white = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                white += !picture.contains(x, y) && c.red() >= 240 && c.green() >= 240 && c.blue() >= 240;
            }
        EXPECT_EQ(white, 0) << "white pixels outside the picture";
    }
}

// Flat until hovered (raised edge) or pressed (sunken edge, caption moved one
// pixel right and down); transparent everywhere else.
TEST(ExitButton, FlatRaisedOnHoverSunkenWhenPressed)
{
    // A dark plain background behind the button shows wherever the button draws nothing.
    QWidget background;
    background.setAutoFillBackground(true);
    QPalette palette = background.palette();
    palette.setColor(QPalette::Window, QColor(10, 20, 30));
    background.setPalette(palette);
    background.resize(200, 120);
    auto* button = new zentrik::TSpeedButton(&background);
    button->setText(QStringLiteral("Ok"));
    button->setGeometry(20, 10, 160, 100);
    QFont font;
    font.setPixelSize(40);
    button->setFont(font);

    // Grabs the button's rectangle from the parent, so the button's transparent parts show the
    // background colour.
    const auto look = [&] { return background.grab(button->geometry()).toImage(); };
    const QColor back(10, 20, 30);
    const QImage flat = look();
    // Flat: both corners show the background, so no edge is drawn.
    EXPECT_EQ(flat.pixelColor(0, 0), back);
    EXPECT_EQ(flat.pixelColor(159, 99), back);

    // Sets the hover attribute directly instead of moving a real mouse.
    button->setAttribute(Qt::WA_UnderMouse);
    const QImage hovered = look();
    EXPECT_NE(hovered.pixelColor(0, 0), back);
    EXPECT_NE(hovered.pixelColor(159, 99), back);
    // Hovered: both corners are drawn and differ from each other, the two sides of a raised edge.
    EXPECT_NE(hovered.pixelColor(0, 0), hovered.pixelColor(159, 99));

    button->setDown(true);
    const QImage pressed = look();
    EXPECT_EQ(pressed.pixelColor(0, 0), hovered.pixelColor(159, 99)); // edges swap: sunken
    EXPECT_EQ(pressed.pixelColor(159, 99), hovered.pixelColor(0, 0));
    // Inside the edge, each pressed pixel equals the flat pixel one up and one to the left, so the
    // caption moved exactly one pixel right and down.
    for (int y = 2; y < 97; ++y)
        for (int x = 2; x < 157; ++x)
            ASSERT_EQ(pressed.pixel(x + 1, y + 1), flat.pixel(x, y)) << x << "," << y;
    EXPECT_NE(pressed, hovered);
}

} // namespace
