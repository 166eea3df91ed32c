#include "Desktop.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zentrik
{

void ChooseWindowPlatform()
{
    // Under X11 the window's pixels go to the X server through the connection
    // rather than through shared memory: with shared memory, each repaint of a
    // part still on screen first waits for a round trip to the server (a
    // wake-up of the program and of the server on every new reading), where
    // the few changed pixels of a reading cost less to send. A user's own
    // setting is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    const bool wayland =
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
    if (!wayland)
        return;
    // A Wayland client can neither place its window nor ask the compositor for
    // a frame with a close box only; an X11 client of XWayland does both, and
    // is framed by the desktop like its other windows. Should the X server not
    // answer, Qt goes on to the next platform of the list.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "wayland" : "xcb;wayland");
}

void InstallToolkitTranslations(QCoreApplication& application)
{
    auto* translator = new QTranslator(&application);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace zentrik
