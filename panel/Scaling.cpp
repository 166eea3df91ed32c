/*
 * Turns a screen's pixels per inch into a layout scale. ForScreen resizes the window font by ppi
 * over 96 and takes that font's measured text height, and every length is then multiplied by this
 * height over 13.
 */
#include "Scaling.h"

#include <QFontMetrics>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace zentrik
{

int MulDiv(int number, int numerator, int denominator)
{
    const std::int64_t product = std::int64_t(number) * numerator;
    const std::int64_t half = std::abs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    // Adding half the divisor before truncating rounds halves away from zero: MulDiv(11, 120, 96)
    // gives (1320 + 48) / 96 = 14.
    const std::int64_t magnitude = (std::abs(product) + half) / std::abs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

TLayoutScale TLayoutScale::ForScreen(int pixelsPerInch, const QFont& windowFont)
{
    TLayoutScale scale;
    scale.windowFont_ = windowFont;
    if (pixelsPerInch == DesignedPixelsPerInch)
        return scale; // nothing is scaled on the designed screen
    scale.windowFont_.setPixelSize(MulDiv(windowFont.pixelSize(), pixelsPerInch, DesignedPixelsPerInch));
    scale.textHeight_ = QFontMetrics(scale.windowFont_).height();
    return scale;
}

QFont TLayoutScale::operator()(QFont font) const
{
    font.setPixelSize((*this)(font.pixelSize()));
    return font;
}

TLayoutScale TLayoutScale::FittedTo(QSize designed, QSize room) const
{
    TLayoutScale scale = *this;
    // Lowers the text height one pixel per step until both dimensions fit or it reaches 1. The
    // font then shrinks by the same ratio.
    while (scale.textHeight_ > 1 &&
           (scale(designed.width()) > room.width() || scale(designed.height()) > room.height()))
        --scale.textHeight_;
    if (scale.textHeight_ != textHeight_)
        scale.windowFont_.setPixelSize(
            std::max(1, MulDiv(windowFont_.pixelSize(), scale.textHeight_, textHeight_)));
    return scale;
}

} // namespace zentrik
