// The operating-system layer of the serial link: POSIX terminals, termios and poll.
// Every call reports failure as an errno value (0 is success) and leaves the
// choice of message to the caller.
#pragma once

#include "SerialLine.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zentrik::serial
{

// An open port is its descriptor; a waker is an eventfd.
using Port = int;
inline constexpr Port NoPort = -1;
using Waker = int;
inline constexpr Waker NoWaker = -1;

// Error codes the link itself raises.
inline constexpr int ErrorNotOpen = EBADF;
inline constexpr int ErrorInvalid = EINVAL;
inline constexpr int ErrorTimedOut = ETIMEDOUT;

// "COM<n>" is /dev/ttyS<n-1>; a name starting with "/" is a path; any other name lives in /dev.
std::string DevicePath(const std::string& port);

// Opens the device non-blocking for this process alone: a non-blocking flock and
// TIOCEXCL. DTR and RTS are lowered straight after the lock is taken. On failure
// nothing stays open or locked; a port in use gives EBUSY.
int OpenExclusive(const std::string& path, int& fd);

// Linux keeps no driver queue sizes of its own; only nonsense is refused (EINVAL).
int SetQueueSizes(int fd, int input, int output);

// Raw mode with the given line settings; every termios field is set and then read
// back. Settings the driver did not take give EINVAL.
int ApplyLineSettings(int fd, const LineSettings& settings);

// Raises (true) or lowers (false) DTR and RTS. Pseudo-terminals have no modem lines:
// ENOTTY and EINVAL from them count as success.
int SetModemLines(int fd, bool dtr, bool rts);
// Reads return at once with what has arrived: that is the only read mode, so other
// read time-outs give EINVAL. Writes take their deadline from WriteUntil's caller.
int ApplyTimeouts(int fd, const Timeouts& timeouts);
// poll watches every line event there is; nothing to set.
int WatchEvents(int fd, unsigned events);
// Reads the modem-status lines into lines (TIOCM_* bits; 0 on a pseudo-terminal).
int ModemStatus(int fd, int& lines);

// Discards both queues.
int Purge(int fd);
// Clears TIOCEXCL (it outlives the descriptor), unlocks and closes. Pass
// hungUp when the line has hung up: the terminal then refuses every ioctl.
void Release(int fd, bool hungUp);

// True when the line has hung up (the device went away).
bool LineHungUp(int fd);

// Bytes waiting in the input queue.
int InputQueued(int fd, int& count);
// Reads what has arrived, never waiting. EAGAIN becomes count 0; a hang-up is EIO.
int ReadAvailable(int fd, std::uint8_t* data, std::size_t max, std::size_t& count);
// Writes all of data unless the deadline passes first (then ETIMEDOUT with the
// short count in written). Waits in poll, so the descriptor stays non-blocking.
int WriteUntil(int fd, const std::uint8_t* data, std::size_t size,
               std::chrono::steady_clock::time_point deadline, std::size_t& written);

// A descriptor that wakes a waiting watcher (an eventfd).
int CreateWaker(int& fd);
void SignalWaker(int fd);
void CloseWaker(int fd);

// Waits until the waker is signalled, input arrives (when watchInput), the line
// hangs up or timeoutMs passes (-1: no limit). Pass fd -1 to wait for the waker
// alone. A hang-up or a failing poll sets error.
LineEvent WaitForLine(int fd, bool watchInput, int wakeFd, int timeoutMs, int& error);

} // namespace zentrik::serial
