#include "DialogFrame.h"

#include <QWidget>

namespace zentrik
{

// The window flags are the whole frame where the window system takes them as
// they stand (X11 and Wayland window managers).
void MakeDialogFrame(QWidget&) {}

QRect DrawnFrame(const QWidget& window)
{
    return window.frameGeometry();
}

} // namespace zentrik
