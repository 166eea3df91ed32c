#include "EntryPoint.h"

#include "Application.h"
#include "Unit1.h"

namespace zentrik
{

int RunMainWindow(std::string port)
{
    TForm1 Form1(std::move(port));
    Form1.show();
    return TApplication::exec();
}

} // namespace zentrik
