// The main window's frame: a dialog's, fixed in size, with a caption that has a
// close box only and a system menu that offers Move and Close. The window's
// flags say so on every system; on Windows the system window needs more. And
// where the system draws that frame, which Qt does not always know.
#pragma once

#include <QRect>

class QWidget;

namespace zentrik
{

// Call from the window's constructor, before it has its system window. On
// Windows it gives the window the thin dialog border, so that the frame does not
// resize and the window manager offers no maximise (Qt gives every other
// top-level window a sizing border), and keeps the system menu at Move and Close
// whenever the system window is made. Elsewhere it does nothing.
void MakeDialogFrame(QWidget& window);

// The outer edge of the frame the window system draws round the window, in the
// coordinates of its geometry(): the client area alone where it has no frame
// yet. Where the system tells Qt the frame (X11, Wayland) it is frameGeometry().
// On Windows Qt takes the width of an invisible sizing border off the sides and
// the bottom of every frame, sizing or not, where the system may draw none (Wine
// draws none): there it is read from the system window.
QRect DrawnFrame(const QWidget& window);

} // namespace zentrik
