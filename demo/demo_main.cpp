// zentrik-demo: the panel wired to the simulated device, which runs in-process on
// a pseudo-terminal. The window is the very same; only the port differs.
//
//   zentrik-demo [--screenshot FILE [--seconds N]]
// With --screenshot the window is saved to FILE after N seconds (default 5) and
// the demo ends, so it can run unattended under a virtual display.
#include "Application.h"
#include "DeviceSim.h"
#include "EntryPoint.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    zentrik::TApplication application(argc, argv);

    QCommandLineParser options;
    options.setApplicationDescription("The Zentrik panel against a simulated device.");
    const QCommandLineOption help = options.addHelpOption();
    const QCommandLineOption screenshot("screenshot", "Save the window to FILE, then quit.", "FILE");
    const QCommandLineOption seconds("seconds", "How long to run before the screenshot.", "N", "5");
    options.addOptions({screenshot, seconds});
    if (!options.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "zentrik-demo: %s\nTry 'zentrik-demo --help' for more information.\n",
                     qPrintable(options.errorText()));
        return 2;
    }
    if (options.isSet(help))
        options.showHelp(0);

    // Refused before anything starts, with the exit status of a bad command line.
    bool valid = true;
    const int delay = options.value(seconds).toInt(&valid);
    if (!valid || delay < 0 || delay > 24 * 3600) {
        std::fprintf(stderr,
                     "zentrik-demo: --seconds takes a whole number of seconds (0 or more), not '%s'\n",
                     qPrintable(options.value(seconds)));
        return 2;
    }

    try {
        zentrik::sim::DeviceSim device;
        std::printf("Simulated device on %s\n", device.SlavePath().c_str());
        std::fflush(stdout);
        if (options.isSet(screenshot)) {
            const QString file = options.value(screenshot);
            QTimer::singleShot(delay * 1000, &application, [file] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (window->objectName() == "Form1") {
                        if (!window->grab().save(file)) {
                            std::fprintf(stderr, "zentrik-demo: cannot write the screenshot to %s\n",
                                         qPrintable(file));
                            QCoreApplication::exit(1);
                            return;
                        }
                        window->close();
                    }
            });
        }
        return zentrik::RunMainWindow(device.SlavePath());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zentrik-demo: %s\n", error.what());
        return 1;
    }
}
