// The simulated device's line on Windows: COM2, the far end of a null-modem pair
// whose near end COM1 the link opens. Under Wine, tests/windows/com-pair joins two
// pseudo-terminals as that pair; a port that never waits on events there is
// looked at every millisecond instead.
#include "DeviceSim.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace zentrik::sim
{

namespace
{

[[noreturn]] void ThrowLastError(const char* what)
{
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// One overlapped transfer, waited for; short waits, so that the device stays responsive.
std::size_t Transfer(HANDLE port, bool write, std::uint8_t* data, std::size_t size)
{
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    DWORD n = 0;
    const BOOL done = write ? WriteFile(port, data, want, &n, &ov) : ReadFile(port, data, want, &n, &ov);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(ov.hEvent, 100) == WAIT_TIMEOUT)
            CancelIoEx(port, &ov);
        GetOverlappedResult(port, &ov, &n, TRUE); // n: what was done before a cancel
    } else if (!done) {
        n = 0;
    }
    CloseHandle(ov.hEvent);
    return n;
}

// The number of the pair of pseudo-terminals that COM1 and COM2 lead to now, from
// the file that names it (through Wine's drive Z:); -1 outside such a pair.
long PairGeneration()
{
    const char* path = std::getenv("ZENTRIK_COM_PAIR_GENERATION");
    if (!path || *path != '/')
        return -1;
    std::ifstream file(std::string("Z:") + path);
    long generation = -1;
    file >> generation;
    return generation;
}

} // namespace

void DeviceSim::OpenLine()
{
    const HANDLE port = CreateFileA("\\\\.\\COM2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        ThrowLastError("CreateFile COM2");
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutX = dcb.fInX = FALSE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
    dcb.fNull = FALSE;
    // Reads return what is there; a write gives up after 50 ms on a full line.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 50};
    if (!SetCommState(port, &dcb) || !SetCommTimeouts(port, &timeouts)) {
        const DWORD error = GetLastError();
        CloseHandle(port);
        SetLastError(error);
        ThrowLastError("COM2 settings");
    }
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    device_ = port;
    lineOpen_ = true;
    pairGeneration_ = PairGeneration();
    slavePath_ = "COM1";
}

void DeviceSim::CloseLine()
{
    if (!lineOpen_)
        return;
    CloseHandle(static_cast<HANDLE>(device_));
    lineOpen_ = false;
    // The unplugged line is replaced by a fresh pair; the next user must not open
    // the old COM1 just before it goes.
    for (int i = 0; i < 5000 && pairGeneration_ >= 0 && PairGeneration() == pairGeneration_; ++i)
        Sleep(1);
}

std::size_t DeviceSim::WriteLine(const std::uint8_t* data, std::size_t size)
{
    return Transfer(static_cast<HANDLE>(device_), true, const_cast<std::uint8_t*>(data), size);
}

std::size_t DeviceSim::ReadLine(std::uint8_t* data, std::size_t size)
{
    const HANDLE port = static_cast<HANDLE>(device_);
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port, &errors, &status) || status.cbInQue == 0)
        return 0;
    return Transfer(port, false, data, std::min<std::size_t>(status.cbInQue, size));
}

void DeviceSim::WaitForLine(bool /*writing: a full line was waited on in WriteLine*/, int timeoutMs)
{
    // Bytes that arrived are found by looking: wake at once when there are some,
    // else look again in a millisecond.
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(static_cast<HANDLE>(device_), &errors, &status) && status.cbInQue > 0)
        return;
    if (waker_.Wait(timeoutMs < 0 ? 1 : std::min(timeoutMs, 1)))
        waker_.Clear();
}

std::size_t DeviceSim::UnreadOnLine() const
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(static_cast<HANDLE>(device_), &errors, &status))
        return 0;
    return status.cbOutQue;
}

} // namespace zentrik::sim
