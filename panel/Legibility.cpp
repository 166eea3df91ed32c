#include "Legibility.h"

#include "HighContrast.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zentrik
{

namespace
{

double Linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Below this luminance black stands out less from a colour than white does.
constexpr double DarkLuminance = 0.179;

} // namespace

double RelativeLuminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Legible(const QColor& designed, const QColor& background, double minimum)
{
    if (ContrastRatio(designed, background) >= minimum)
        return designed;
    const bool lighter = RelativeLuminance(background) < DarkLuminance;
    const QColor hsl = designed.toHsl();
    const auto at = [&](int lightness) {
        return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness).toRgb();
    };
    // Luminance grows with lightness: search the steps between the designed
    // lightness and the end for the first that reaches the ratio.
    int near = hsl.lightness();
    int far = lighter ? 255 : 0;
    if (ContrastRatio(at(far), background) < minimum)
        return at(far);
    while (std::abs(far - near) > 1) {
        const int middle = (near + far) / 2;
        (ContrastRatio(at(middle), background) >= minimum ? far : near) = middle;
    }
    return at(far);
}

bool SchemeAsksForContrast(const QPalette& palette)
{
    return RelativeLuminance(palette.color(QPalette::Base)) < DarkLuminance || SystemHighContrast();
}

} // namespace zentrik
