#include "EntryPoint.h"

#include "Application.h"
#include "Termination.h"
#include "Unit1.h"

#include <QWidget>

namespace zentrik
{

int RunMainWindow(std::string port)
{
    TTerminationRequests termination;
    // During start-up only an error box can be on screen: a request closes it as
    // if acknowledged, and the window is never shown.
    termination.OnRequest = [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    };
    TForm1 Form1(std::move(port));
    if (termination.Requested())
        return 0;
    // Closes the window like its exit button. Quitting also ends the loop of an
    // error box that may be open, which would hold the end back until acknowledged.
    termination.OnRequest = [&Form1] {
        Form1.close();
        QCoreApplication::quit();
    };
    Form1.show();
    const int status = TApplication::exec();
    // Teardown goes on to its end: later requests are only noted.
    termination.OnRequest = [] {};
    return status;
}

} // namespace zentrik
