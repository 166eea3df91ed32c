// The operating-system layer of the serial link, chosen by the target system.
#pragma once

#if defined(_WIN32)
#include "SerialWin32.h"
#else
#include "SerialPosix.h"
#endif
