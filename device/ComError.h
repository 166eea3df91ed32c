// EComPort: the serial link's error, with a message number and the system's error code.
#pragma once

#include <stdexcept>

namespace zentrik
{

enum TComErrorMessage {
    CError_OpenFailed = 1,
    CError_WriteFailed = 2,
    CError_ReadFailed = 3,
    CError_PurgeFailed = 5,
    CError_SetStateFailed = 7,
    CError_TimeoutsFailed = 8,
    CError_SetupComFailed = 9,
    CError_ClearComFailed = 10,
    CError_ModemStatFailed = 11,
};

class EComPort : public std::runtime_error
{
public:
    // systemError is the errno of the failure; the error carries the Win32 code of
    // the same failure (WinErrorCode). Text: "<message> (win error code: <code>)",
    // e.g. "Unable to open com port (win error code: 2)".
    // call names the system call that failed, for diagnostics; the text leaves it out.
    EComPort(TComErrorMessage code, int systemError, const char* call = "");

    TComErrorMessage Code() const noexcept { return code_; }
    int WinCode() const noexcept { return winCode_; }
    // The system's own code of the failure (errno on POSIX) and the call that failed.
    int SystemError() const noexcept { return systemError_; }
    const char* Call() const noexcept { return call_; }

private:
    TComErrorMessage code_;
    int winCode_;
    int systemError_;
    const char* call_; // a string literal
};

} // namespace zentrik
