// The system error code that a failure of the link shows: the Win32 code that the
// same failure gives on Windows, so that "(win error code: N)" means what it says.
#pragma once

namespace zentrik
{

// The Win32 error code for an errno value met by the serial link. 0 stays 0; an
// errno the link never expects gives 31 (ERROR_GEN_FAILURE). On Windows the
// system's code is a Win32 code already and stays as it is.
int WinErrorCode(int systemError);

} // namespace zentrik
