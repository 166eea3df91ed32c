// Entry point: takes no arguments, runs the panel until its window is closed.
#include "Application.h"
#include "EntryPoint.h"

int main(int argc, char** argv)
{
    zentrik::TApplication application(argc, argv);
    return zentrik::RunMainWindow();
}
