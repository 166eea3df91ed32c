// The main window's frame: a dialog's, fixed in size, with a caption that has a
// close box only and a system menu that offers Move and Close. The window's
// flags say so on every system; on Windows the system window needs more.
#pragma once

class QWidget;

namespace zentrik
{

// Call from the window's constructor, before it has its system window. On
// Windows it gives the window the thin dialog border, so that the frame does not
// resize and the window manager offers no maximise (Qt gives every other
// top-level window a sizing border), and keeps the system menu at Move and Close
// whenever the system window is made. Elsewhere it does nothing.
void MakeDialogFrame(QWidget& window);

} // namespace zentrik
