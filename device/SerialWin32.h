// The operating-system layer of the serial link on Windows: the communications
// functions of the Win32 API on an overlapped handle. Every call reports failure
// as a GetLastError() value (0 is success) and leaves the choice of message to
// the caller. Same shape as SerialPosix.h, so the link above does not change.
#pragma once

#include "SerialLine.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zentrik::serial
{

// An open port: the handle with the state of its pending event wait. Opaque to the link.
struct PortState;
using Port = PortState*;
inline constexpr Port NoPort = nullptr;
// A waker is an event object (HANDLE) that stops a waiting watcher.
using Waker = void*;
inline constexpr Waker NoWaker = nullptr;

// Error codes the link itself raises.
inline constexpr int ErrorNotOpen = 6;     // ERROR_INVALID_HANDLE
inline constexpr int ErrorInvalid = 87;    // ERROR_INVALID_PARAMETER
inline constexpr int ErrorTimedOut = 1460; // ERROR_TIMEOUT

// "COM<n>" is \\.\COM<n>; any other name is used as it stands.
std::string DevicePath(const std::string& port);

// CreateFile for reading and writing, overlapped, with no sharing: a port in use
// gives ERROR_ACCESS_DENIED. On failure nothing stays open.
int OpenExclusive(const std::string& path, Port& port);
// SetupComm: the driver's input and output queue sizes.
int SetQueueSizes(Port port, int input, int output);
// SetCommState with the whole DCB: binary mode, the line settings, no DSR flow or
// sensitivity, no null stripping, event character 0, DTR and RTS off.
int ApplyLineSettings(Port port, const LineSettings& settings);
// DTR and RTS held on (true) or off (false) through the DCB's control fields.
int SetModemLines(Port port, bool dtr, bool rts);
// SetCommTimeouts; readInterval -1 (and any negative value) is MAXDWORD.
int ApplyTimeouts(Port port, const Timeouts& timeouts);
// SetCommMask with the line events to watch, in the link's event order
// (bit 0 received data ... bit 9 input queue 80 % full).
int WatchEvents(Port port, unsigned events);
// GetCommModemStatus (MS_*_ON bits). A port without modem lines reads as 0.
int ModemStatus(Port port, int& lines);

// PurgeComm: aborts pending transfers and discards both queues.
int Purge(Port port);
// Cancels what is still pending and closes the handle.
void Release(Port port, bool hungUp);
// True when the port no longer answers (the device went away).
bool LineHungUp(Port port);

// ClearCommError: bytes in the input queue; clears a line error on the way.
int InputQueued(Port port, int& count);
// Overlapped ReadFile of what has arrived; the time-outs make it return at once.
int ReadAvailable(Port port, std::uint8_t* data, std::size_t max, std::size_t& count);
// Overlapped WriteFile under the driver's write time-out. A write cut short by
// it, or still pending at the deadline, gives ErrorTimedOut with the short count.
int WriteUntil(Port port, const std::uint8_t* data, std::size_t size,
               std::chrono::steady_clock::time_point deadline, std::size_t& written);

// A manual-reset event that wakes a waiting watcher.
int CreateWaker(Waker& waker);
void SignalWaker(Waker waker);
void CloseWaker(Waker waker);

// Waits until the waker is signalled, input is waiting (when watchInput), the
// port fails or timeoutMs passes (-1: no limit), on an overlapped WaitCommEvent.
// Pass NoPort to wait for the waker alone. A failing port sets error.
LineEvent WaitForLine(Port port, bool watchInput, Waker waker, int timeoutMs, int& error);

} // namespace zentrik::serial
