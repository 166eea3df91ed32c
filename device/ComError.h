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
    EComPort(TComErrorMessage code, int systemError);

    TComErrorMessage Code() const noexcept { return code_; }
    int WinCode() const noexcept { return winCode_; }

private:
    TComErrorMessage code_;
    int winCode_;
};

} // namespace zentrik
