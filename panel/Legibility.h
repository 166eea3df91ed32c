// Text colours under the desktop's colour scheme. The designed colours are for
// the standard light scheme; under a dark window background or a high-contrast
// scheme each text keeps its hue and saturation and takes the lightness nearest
// its own at which it stands out from what is drawn behind it.
#pragma once

#include <QColor>
#include <QPalette>

namespace zentrik
{

// The contrast ratio the texts reach under a dark or high-contrast scheme.
constexpr double LegibleContrast = 4.5;

// Relative luminance and contrast ratio as WCAG 2 defines them (sRGB).
double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& a, const QColor& b);

// `designed` where it reaches `minimum` against `background`; else the colour of
// its hue and saturation, lighter on a dark background and darker on a light
// one, nearest it in lightness that does (white or black at the end).
QColor Legible(const QColor& designed, const QColor& background, double minimum = LegibleContrast);

// Whether the texts need Legible under this scheme: its window colour (the
// palette's base, the window's background) is dark, or the system's
// high-contrast setting is on.
bool SchemeAsksForContrast(const QPalette& palette);

} // namespace zentrik
