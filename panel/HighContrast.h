// The system's high-contrast setting, where the system has one of its own.
#pragma once

namespace zentrik
{

// Whether the user has turned high contrast on. Windows says so (its
// high-contrast schemes include a light one, whose palette alone looks like the
// standard scheme's); elsewhere a high-contrast scheme reaches the program as
// its palette only.
bool SystemHighContrast();

} // namespace zentrik
