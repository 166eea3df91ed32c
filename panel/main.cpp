// Entry point: takes no arguments, runs the panel until its window is closed.
#include "Application.h"
#include "EntryPoint.h"
#include "Termination.h"

int main(int argc, char** argv)
{
    // Termination requests are noted, not fatal, until the process ends: the
    // window closes on them, and one during teardown does not cut it short.
    const zentrik::TTerminationSignals terminationSignals;
    zentrik::TApplication application(argc, argv);
    return zentrik::RunMainWindow();
}
