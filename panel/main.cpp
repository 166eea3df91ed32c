// Entry point: takes no arguments, runs the panel until its window is closed.
#include "Application.h"
#include "EntryPoint.h"
#include "Termination.h"

int main(int argc, char** argv)
{
    // Termination requests are noted, not fatal, until the process ends: the
    // window closes on them, and one during teardown does not cut it short. The
    // holder is never destroyed: a request that arrives once main has returned
    // (a second one right behind the first, on a busy machine) is noted too,
    // instead of ending the process by the signal's default action.
    static const auto* const terminationSignals = new zentrik::TTerminationSignals;
    static_cast<void>(terminationSignals);
    zentrik::TApplication application(argc, argv);
    return zentrik::RunMainWindow();
}
