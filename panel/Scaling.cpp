#include "Scaling.h"

#include <QFontMetrics>

#include <cstdint>
#include <cstdlib>

namespace zentrik
{

int MulDiv(int number, int numerator, int denominator)
{
    const std::int64_t product = std::int64_t(number) * numerator;
    const std::int64_t half = std::abs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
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

} // namespace zentrik
