// Shows the main window on the display (a pseudo-terminal as its port) and
// saves what the screen shows of it:
//   panel_screenshot [--dark] [--screen] OUTPUT.png [reading]
// With a reading byte, the device end sends it first so Label2 shows a value;
// with --dark, the window is shown under a dark colour scheme; with --screen,
// the whole screen is saved, the window manager's frame and panels included.
#include "Application.h"
#include "ColourScheme.h"
#include "EventLoop.h"
#include "WindowFixture.h"

#include <QLabel>
#include <QScreen>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    zentrik::TApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1 && arguments[1] == QLatin1String("--dark")) {
        arguments.removeAt(1);
        QApplication::setPalette(zentrik::test::DarkPalette());
    }
    const bool wholeScreen = arguments.size() > 1 && arguments[1] == QLatin1String("--screen");
    if (wholeScreen)
        arguments.removeAt(1);
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: panel_screenshot [--dark] [--screen] OUTPUT.png [reading]\n");
        return 2;
    }
    zentrik::test::DeviceEnd pty;
    zentrik::test::ErrorBoxes boxes;
    zentrik::TForm1 form(pty.SlavePath());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    if (arguments.size() > 2) {
        pty.Write({static_cast<std::uint8_t>(arguments[2].toInt())});
        auto* label = zentrik::test::Find<QLabel>(form, "Label2");
        zentrik::test::RunUntil([&] { return label->text() != QStringLiteral("00"); });
    }
    zentrik::test::TickCounter(form).WaitFor(5);
    // The window manager frames and places the window after it is shown: the
    // frame is known once it differs from the client area.
    if (wholeScreen)
        zentrik::test::RunUntil([&] { return form.frameGeometry() != form.geometry(); });
    const QPixmap shot = form.screen()->grabWindow(wholeScreen ? 0 : form.winId());
    if (!shot.save(arguments[1]))
        return 1;
    const QRect frame = form.frameGeometry();
    std::printf("%s: %dx%d; frame %d,%d %dx%d, client %dx%d; %d error box(es)\n", qPrintable(arguments[1]),
                shot.width(), shot.height(), frame.x(), frame.y(), frame.width(), frame.height(),
                form.width(), form.height(), int(boxes.Shown().size()));
    for (const QLabel* label : form.findChildren<QLabel*>())
        std::printf("%s %dx%d at %d,%d in %s: %s\n", qPrintable(label->objectName()), label->width(),
                    label->height(), label->x(), label->y(), qPrintable(QFontInfo(label->font()).family()),
                    qPrintable(label->text()));
    return 0;
}
