// A dark colour scheme and a high-contrast one, as a desktop's themes give them
// to the program's palette, for tests and screenshots of the window under them.
#pragma once

#include <QColor>
#include <QPalette>

namespace zentrik::test
{

// The scheme's window colour (the palette's base), which the window's background takes.
inline const QColor DarkBackground(30, 32, 36);

QPalette DarkPalette();

// White text on black, with bright accents: the high-contrast black scheme.
QPalette HighContrastPalette();

} // namespace zentrik::test
