/*
 * Plays the device on COM2 from a worker thread that Serve runs until HangUp. Send and Flood only
 * queue bytes under m_ and signal wake_. On each pass Serve writes one chunk of queued bytes
 * topped up with flood bytes, then reads whatever the input queue holds and stamps it into
 * received_. It sleeps on wake_ for at most 1 ms only when a pass moved nothing. HangUp stops and
 * joins the thread before closing the port, then waits for a fresh pair of terminals.
 */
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

// Caps both one write and one read; for example, 10000 queued bytes go out as 4096, 4096 and 1808
// over three passes.
constexpr std::size_t ChunkSize = 4096;

[[noreturn]] void ThrowLastError(const char* what)
{
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// One overlapped transfer, waited for; short waits so that the loop stays responsive.
DWORD Transfer(HANDLE port, bool write, std::uint8_t* data, DWORD size)
{
    // The OVERLAPPED and its event live on this stack, so the transfer must be finished or
    // cancelled before returning.
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    const BOOL done = write ? WriteFile(port, data, size, &n, &ov) : ReadFile(port, data, size, &n, &ov);
    // After a 100 ms wait the I/O is cancelled, and the blocking GetOverlappedResult waits for
    // that, so n counts the bytes actually moved: anywhere from 0 to size.
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(ov.hEvent, 100) == WAIT_TIMEOUT)
            CancelIoEx(port, &ov);
        GetOverlappedResult(port, &ov, &n, TRUE);
    }
    CloseHandle(ov.hEvent);
    return n;
}

// The number of the pair of pseudo-terminals that COM1 and COM2 lead to now, from
// the file that names it (through Wine's drive Z:); -1 outside such a pair.
long PairGeneration()
{
    const char* path = std::getenv("ZENTRIK_COM_PAIR_GENERATION");
    // Only an absolute Unix path is taken, read through Wine's Z: drive; when it is unset,
    // relative or cannot be opened, the result stays -1.
    if (!path || *path != '/')
        return -1;
    std::ifstream file(std::string("Z:") + path);
    long generation = -1;
    file >> generation;
    return generation;
}

} // namespace

DeviceSim::DeviceSim(const DeviceSimOptions&)
{
    // Share mode 0 keeps COM2 to this end alone, and FILE_FLAG_OVERLAPPED is what Transfer relies
    // on.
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
    // MAXDWORD read interval with zero read totals makes a read return at once with what is
    // queued; writes time out after 50 ms.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 50};
    if (!SetCommState(port, &dcb) || !SetCommTimeouts(port, &timeouts)) {
        CloseHandle(port);
        ThrowLastError("COM2 settings");
    }
    // Drops bytes left on the line from an earlier use, so Received starts empty.
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    handle_ = port;
    generation_ = PairGeneration();
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = std::thread(&DeviceSim::Serve, this);
}

DeviceSim::~DeviceSim()
{
    HangUp();
    CloseHandle(wake_);
}

void DeviceSim::HangUp()
{
    {
        std::lock_guard lock(m_);
        // Repeated calls, including the destructor's, return here without joining twice.
        if (stop_)
            return;
        stop_ = true;
    }
    SetEvent(wake_);
    thread_.join();
    // The thread is joined first, so Serve never touches a closed handle. Up to 5000 polls of 1 ms
    // follow until the pair's number changes; none run when it was -1.
    CloseHandle(handle_);
    // The unplugged line is replaced by a fresh pair; the next test must not open
    // the old COM1 just before it goes.
    for (int i = 0; i < 5000 && generation_ >= 0 && PairGeneration() == generation_; ++i)
        Sleep(1);
    {
        std::lock_guard lock(m_);
        hungUp_ = true;
    }
    changed_.notify_all();
}

bool DeviceSim::HungUp() const
{
    std::lock_guard lock(m_);
    return hungUp_;
}

void DeviceSim::Send(const Bytes& bytes)
{
    {
        std::lock_guard lock(m_);
        outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
    }
    SetEvent(wake_);
}

void DeviceSim::Flood(std::size_t count, unsigned seed)
{
    {
        std::lock_guard lock(m_);
        floodRandom_.seed(seed);
        floodLeft_ = count;
    }
    SetEvent(wake_);
}

std::size_t DeviceSim::SentCount() const
{
    std::lock_guard lock(m_);
    return sent_;
}

std::vector<ReceivedByte> DeviceSim::Received() const
{
    std::lock_guard lock(m_);
    return received_;
}

std::size_t DeviceSim::ReceivedCount() const
{
    std::lock_guard lock(m_);
    return received_.size();
}

bool DeviceSim::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_);
    // Returns true at once when count bytes are already recorded, false if the timeout passes
    // first.
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void DeviceSim::Serve()
{
    const HANDLE port = handle_;
    Bytes chunk;
    for (;;) {
        bool busy = false;
        {
            std::lock_guard lock(m_);
            if (stop_)
                return;
            // A new chunk is built only once the last one is fully written, so a partial write
            // resumes in order.
            if (chunk.empty()) {
                const std::size_t take = std::min(outgoing_.size(), ChunkSize);
                chunk.assign(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(take));
                outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(take));
                std::uniform_int_distribution<int> byte(0, 255);
                // Flood bytes only fill the room left after queued Send bytes, keeping them behind
                // anything sent earlier.
                while (chunk.size() < ChunkSize && floodLeft_ > 0) {
                    chunk.push_back(static_cast<std::uint8_t>(byte(floodRandom_)));
                    --floodLeft_;
                }
            }
        }
        if (!chunk.empty()) {
            const DWORD n = Transfer(port, true, chunk.data(), static_cast<DWORD>(chunk.size()));
            chunk.erase(chunk.begin(), chunk.begin() + n);
            std::lock_guard lock(m_);
            sent_ += n;
            busy = busy || n > 0;
        }
        DWORD errors = 0;
        COMSTAT status{};
        // Reading no more than cbInQue bytes lets the overlapped read complete without waiting.
        if (ClearCommError(port, &errors, &status) && status.cbInQue > 0) {
            std::uint8_t buffer[ChunkSize];
            const DWORD n = Transfer(port, false, buffer, std::min<DWORD>(status.cbInQue, sizeof buffer));
            // Every byte of one read shares this single timestamp.
            const auto now = Clock::now();
            {
                std::lock_guard lock(m_);
                for (DWORD i = 0; i < n; ++i)
                    received_.push_back({buffer[i], now});
            }
            changed_.notify_all();
            busy = busy || n > 0;
        }
        if (!busy)
            WaitForSingleObject(wake_, 1);
    }
}

} // namespace zentrik::sim
