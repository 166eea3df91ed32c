// What the program takes from the user's desktop before and as the toolkit
// starts: the window platform in a Wayland session, and the toolkit's own texts
// in the user's language.
#pragma once

class QCoreApplication;

namespace zentrik
{

// In a Wayland session, with no QT_QPA_PLATFORM of the user's: X11 through
// XWayland where the session has it (DISPLAY set), else Wayland. Under X11,
// no shared memory for the window's pixels unless the user asks for it. Call
// before the application object exists.
void ChooseWindowPlatform();

// Loads the toolkit's translations (the slider's context menu, the buttons of
// the error box) for the user's locale, where the system has them. The
// program's own texts are not translated.
void InstallToolkitTranslations(QCoreApplication& application);

} // namespace zentrik
