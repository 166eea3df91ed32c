// Shows the main window on the display (a pseudo-terminal as its port) and
// saves what the screen shows of it: panel_screenshot [--dark] OUTPUT.png [reading]
// With a reading byte, the device end sends it first so Label2 shows a value;
// with --dark, the window is shown under a dark colour scheme.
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
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: panel_screenshot [--dark] OUTPUT.png [reading]\n");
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
    const QPixmap shot = form.screen()->grabWindow(form.winId());
    if (!shot.save(arguments[1]))
        return 1;
    std::printf("%s: %dx%d at %d,%d, %d error box(es)\n", qPrintable(arguments[1]), shot.width(),
                shot.height(), form.x(), form.y(), int(boxes.Shown().size()));
    for (const QLabel* label : form.findChildren<QLabel*>())
        std::printf("%s %dx%d at %d,%d in %s: %s\n", qPrintable(label->objectName()), label->width(),
                    label->height(), label->x(), label->y(), qPrintable(QFontInfo(label->font()).family()),
                    qPrintable(label->text()));
    return 0;
}
