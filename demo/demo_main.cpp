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
    options.addHelpOption();
    const QCommandLineOption screenshot("screenshot", "Save the window to FILE, then quit.", "FILE");
    const QCommandLineOption seconds("seconds", "How long to run before the screenshot.", "N", "5");
    options.addOptions({screenshot, seconds});
    options.process(application);

    try {
        zentrik::sim::DeviceSim device;
        std::printf("Simulated device on %s\n", device.SlavePath().c_str());
        std::fflush(stdout);
        if (options.isSet(screenshot)) {
            const QString file = options.value(screenshot);
            QTimer::singleShot(options.value(seconds).toInt() * 1000, &application, [file] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (window->objectName() == "Form1") {
                        window->grab().save(file);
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
