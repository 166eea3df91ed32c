// Scaling on screens other than the designed one. The layout is given for 96
// pixels per inch, where the window's font has a text height of 13 pixels. On
// another screen the window's font height follows the screen's pixels per inch;
// if the text height of that font is then no longer 13, every control's
// position, size and font, and the window's client size, follow the new text
// height over 13.
#pragma once

#include <QFont>
#include <QRect>

namespace zentrik
{

constexpr int DesignedPixelsPerInch = 96;
constexpr int DesignedTextHeight = 13;

// number * numerator / denominator, rounded to the nearest integer with halves
// away from zero.
int MulDiv(int number, int numerator, int denominator);

class TLayoutScale
{
public:
    // The scale for a screen: windowFont is the window's designed font (its
    // pixel size given for 96 pixels per inch).
    static TLayoutScale ForScreen(int pixelsPerInch, const QFont& windowFont);

    // The window's font on this screen.
    QFont WindowFont() const { return windowFont_; }

    int operator()(int length) const { return MulDiv(length, textHeight_, DesignedTextHeight); }
    QPoint operator()(QPoint point) const { return {(*this)(point.x()), (*this)(point.y())}; }
    QSize operator()(QSize size) const { return {(*this)(size.width()), (*this)(size.height())}; }
    QRect operator()(const QRect& rect) const { return {(*this)(rect.topLeft()), (*this)(rect.size())}; }
    // A control's font, given in pixels for the designed layout.
    QFont operator()(QFont font) const;

    // This scale where `designed` at it fits in `room`; else the largest
    // smaller one that does, by the same rule with a smaller text height (one
    // pixel at the least). The window's font shrinks with it.
    TLayoutScale FittedTo(QSize designed, QSize room) const;

    bool operator==(const TLayoutScale& other) const { return textHeight_ == other.textHeight_; }

private:
    QFont windowFont_;
    int textHeight_ = DesignedTextHeight;
};

} // namespace zentrik
