#include "HighContrast.h"

namespace zentrik
{

// X11 and Wayland desktops hand their high-contrast themes to the program as
// the palette; Qt tells no setting beside it.
bool SystemHighContrast()
{
    return false;
}

} // namespace zentrik
