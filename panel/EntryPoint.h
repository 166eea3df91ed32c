// The body of the entry point, shared with the tests that run it on another port.
#pragma once

#include "ComPort.h"

#include <string>

namespace zentrik
{

// Builds the main window on the port, shows it and runs the event loop until
// the window has been closed; the window is destroyed before returning. Needs
// the application object (TApplication) to exist.
int RunMainWindow(std::string port = DefaultPort);

} // namespace zentrik
