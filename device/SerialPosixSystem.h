// The POSIX backend of Serial.h comes in two parts: SerialPosix.cpp, the core
// that holds on every POSIX system (termios, poll, flock, TIOCEXCL, the modem
// lines), and one file per system for what differs between them
// (SerialLinux.cpp). This header is what the two share. A new POSIX system is
// one more file that defines what the system's file defines below.
#pragma once

#include "Serial.h"

#include <string>

#include <sys/stat.h>
#include <termios.h>

namespace zentrik::serial::posix
{

// Defined by the core. Records the call that failed with error, for
// FailedCall, and returns the error.
Error Failed(const char* call, Error error) noexcept;
// The same with errno.
Error FailedNow(const char* call) noexcept;

// Defined by the system's file, with these functions of Serial.h: the waker's
// Create, Signal and Clear (an object that poll sees readable from the first
// signal until cleared), DeviceArrivals::Watch (a descriptor that poll sees
// readable when a node appears in the device's folder) and CanComeBack.

// The errno's own name ("EIO"), or nullptr where the system has none.
const char* ErrnoName(Error error) noexcept;

// The name in /dev of the system's n-th serial port, n from 1.
std::string NumberedPortName(unsigned long n);

// True for a pseudo-terminal: it has no modem lines for an open to raise.
bool IsPseudoTerminal(const struct stat& node) noexcept;

// True when a process that this one may inspect has the device open or locked.
bool HeldBySomeProcess(const struct stat& node);

// EBUSY, recorded with Failed, when an open port turns out to be held
// exclusively by another opener (root's open passes TIOCEXCL); 0 otherwise.
Error RefuseExclusiveHolder(int port);

// Adds the control flags of mark (or space) parity; an error where the
// system's terminals lack it.
Error AddStickParity(bool mark, tcflag_t& cflag);

// Takes every announcement that has come on a DeviceArrivals descriptor.
void TakeArrivals(int arrivals) noexcept;

} // namespace zentrik::serial::posix
