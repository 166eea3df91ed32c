#include "WinErrorCodes.h"

#include <cerrno>

namespace zentrik
{

#if defined(_WIN32)
// The system's codes are Win32 codes already (GetLastError()).
int WinErrorCode(int systemError)
{
    return systemError;
}
#else

namespace
{

// Win32 error codes (winerror.h).
enum : int {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_WRITE_PROTECT = 19,
    ERROR_GEN_FAILURE = 31,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_SEM_TIMEOUT = 121,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_CANT_RESOLVE_FILENAME = 1921,
};

struct Mapping {
    int error;
    int win;
};

// What CreateFile, the Comm functions, ReadFile and WriteFile report on Windows
// for the failure that gives the errno here.
constexpr Mapping Table[] = {
    // No such port: CreateFile on an absent COM port.
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENODEV, ERROR_FILE_NOT_FOUND}, // a node with no port behind it
    {ENXIO, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    // Permissions, and a port that another program holds: Windows opens COM
    // ports exclusively and refuses a second opener with ERROR_ACCESS_DENIED.
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EBUSY, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_WRITE_PROTECT},
    // The device went away (a hang-up, an unplugged adapter): Windows serial drivers
    // fail the requests of a handle whose device is being removed with
    // STATUS_DELETE_PENDING, which reaches the caller as ERROR_ACCESS_DENIED.
    {EIO, ERROR_ACCESS_DENIED},
    // A transfer on a port that is not open.
    {EBADF, ERROR_INVALID_HANDLE},
    // The driver refuses a setting, or the settings ask for what it cannot do.
    {EINVAL, ERROR_INVALID_PARAMETER},
    // Not a serial port: the Comm functions on such a handle fail with this.
    {ENOTTY, ERROR_INVALID_FUNCTION},
    {EOPNOTSUPP, ERROR_INVALID_FUNCTION},
    // A write that the line does not take in time: an I/O time-out
    // (STATUS_IO_TIMEOUT) reaches the caller as ERROR_SEM_TIMEOUT.
    {ETIMEDOUT, ERROR_SEM_TIMEOUT},
    // Out of resources: descriptors, memory, or a thread for the watcher (EAGAIN).
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EAGAIN, ERROR_NOT_ENOUGH_MEMORY},
};

} // namespace

int WinErrorCode(int systemError)
{
    if (systemError == 0)
        return ERROR_SUCCESS;
    for (const Mapping& m : Table)
        if (m.error == systemError)
            return m.win;
    return ERROR_GEN_FAILURE;
}

#endif

} // namespace zentrik
