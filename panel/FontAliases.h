// The faces that stand in for the window's font families ("MS Sans Serif",
// "Times New Roman", "GOST type B"). The rules ship with the program and with
// its package; the program loads them itself, so it looks the same wherever it
// runs, installed or not.
#pragma once

namespace zentrik
{

// Adds the program's font aliases to the process's font configuration. Call it
// before the first font is resolved (before the application object exists).
// Does nothing on systems without fontconfig.
void InstallFontAliases();

} // namespace zentrik
