#include "DialogFrame.h"

namespace zentrik
{

// The window flags are the whole frame where the window system takes them as
// they stand (X11 and Wayland window managers).
void MakeDialogFrame(QWidget&) {}

} // namespace zentrik
