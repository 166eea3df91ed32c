// Shows the main window under Wine and saves what the screen shows of it, as
// scripts/screenshot does on Linux: window_screenshot.exe OUTPUT.png [reading] [position]
// The window opens COM1; the device end on COM2 (wine-run's pair) sends the reading
// byte, if given, and the slider is put at the position, if given.
#include "Application.h"
#include "ComPort.h"
#include "Unit1.h"

#include <QFontInfo>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    zentrik::TApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: window_screenshot OUTPUT.png [reading] [position]\n");
        return 2;
    }
    zentrik::TComPort device;
    device.Port = "COM2";
    device.Open();
    zentrik::TForm1 form("COM1");
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    auto* label2 = form.findChild<QLabel*>(QStringLiteral("Label2"));
    if (arguments.size() > 2) {
        device.SendBytes({static_cast<std::uint8_t>(arguments[2].toInt())});
        if (!QTest::qWaitFor([&] { return label2->text() != QStringLiteral("00"); }, 10000))
            return 1;
    }
    if (arguments.size() > 3)
        form.findChild<QScrollBar*>(QStringLiteral("ScrollBar1"))->setValue(arguments[3].toInt());
    // A few polls, so that what shows is the window at work.
    int ticks = 0;
    QObject::connect(form.findChild<QTimer*>(QStringLiteral("Timer1")), &QTimer::timeout, [&] { ++ticks; });
    if (!QTest::qWaitFor([&] { return ticks >= 5; }, 10000))
        return 1;
    const QPixmap shot = form.screen()->grabWindow(form.winId());
    if (!shot.save(arguments[1]))
        return 1;
    std::printf("%s: %dx%d at %d,%d\n", qPrintable(arguments[1]), shot.width(), shot.height(), form.x(),
                form.y());
    for (const QLabel* label : form.findChildren<QLabel*>())
        std::printf("%s %dx%d at %d,%d in %s %d px: %s\n", qPrintable(label->objectName()), label->width(),
                    label->height(), label->x(), label->y(), qPrintable(QFontInfo(label->font()).family()),
                    QFontInfo(label->font()).pixelSize(), qPrintable(label->text()));
    return 0;
}
