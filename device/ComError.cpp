/*
 * Builds the exception text for EComPort: a fixed message chosen by the TComErrorMessage number,
 * followed by the Win32 code that WinErrorCode maps from the system error.
 */
#include "ComError.h"

#include "WinErrorCodes.h"

#include <string>

namespace zentrik
{

namespace
{

const char* MessageText(TComErrorMessage code)
{
    switch (code) {
    case CError_OpenFailed:
        return "Unable to open com port";
    case CError_WriteFailed:
        return "WriteFile function failed";
    case CError_ReadFailed:
        return "ReadFile function failed";
    case CError_PurgeFailed:
        return "PurgeComm function failed";
    case CError_SetStateFailed:
        return "SetCommState function failed";
    case CError_TimeoutsFailed:
        return "SetCommTimeouts failed";
    case CError_SetupComFailed:
        return "SetupComm function failed";
    case CError_ClearComFailed:
        return "ClearCommError function failed";
    case CError_ModemStatFailed:
        return "GetCommModemStatus function failed";
    }
    // Any value outside the listed cases, such as 4 or 6 (numbers the enum skips), gets this text.
    return "Unknown com port error";
}

std::string ErrorText(TComErrorMessage code, int winCode)
{
    // For example, CError_ReadFailed with code 5 gives "ReadFile function failed (win error code:
    // 5)".
    return std::string(MessageText(code)) + " (win error code: " + std::to_string(winCode) + ")";
}

} // namespace

// A null call is stored as an empty string, so Call() never returns null.
EComPort::EComPort(TComErrorMessage code, int systemError, const char* call)
    : std::runtime_error(ErrorText(code, WinErrorCode(systemError))), code_(code),
      winCode_(WinErrorCode(systemError)), systemError_(systemError), call_(call ? call : "")
{
}

} // namespace zentrik
