// A dark colour scheme, as a desktop's dark theme gives it to the program's
// palette, for tests and screenshots of the window under it.
#pragma once

#include <QColor>
#include <QPalette>

namespace zentrik::test
{

// The scheme's window colour (the palette's base), which the window's background takes.
inline const QColor DarkBackground(30, 32, 36);

QPalette DarkPalette();

} // namespace zentrik::test
