// zentrik-reference: the least a Qt Widgets program does to poll the device
// and show its readings, for zentrik-bench to measure the panel against. One
// thread: a 50 ms timer writes the poll byte, a socket notifier reads what
// comes back, one 112 px italic label shows the last byte as volts.
//
//   zentrik-reference DEVICE
#include "DeviceProtocol.h"

#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zentrik-reference DEVICE\n");
        return 2;
    }
    const int line = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    if (line < 0 || tcgetattr(line, &settings) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    cfmakeraw(&settings);
    cfsetspeed(&settings, B9600);
    settings.c_cflag |= CLOCAL | CREAD;
    tcsetattr(line, TCSANOW, &settings);

    QLabel label(QStringLiteral("00"));
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(112);
    font.setItalic(true);
    label.setFont(font);
    label.show();

    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [line] {
        const unsigned char byte = zentrik::PollRequest;
        if (write(line, &byte, 1) != 1)
            QApplication::exit(1);
    });
    poll.start(50);

    QSocketNotifier readable(line, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&label, line] {
        unsigned char bytes[64];
        const ssize_t count = read(line, bytes, sizeof bytes);
        if (count <= 0) {
            QApplication::exit(count == 0 ? 0 : 1);
            return;
        }
        label.setText(QString::fromStdString(zentrik::ReadingText(bytes[count - 1])));
        label.adjustSize();
    });
    return QApplication::exec();
}
