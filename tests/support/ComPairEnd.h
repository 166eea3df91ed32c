// Windows: the device's end of the line under Wine's com-pair, COM2, while the
// link under test opens COM1. Reads return at once with what has come.
#pragma once

#include "ComPort.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

namespace zentrik::test
{

class ComPairEnd
{
public:
    ComPairEnd()
        : handle_(
              CreateFileA("\\\\.\\COM2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        if (handle_ != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(SetCommTimeouts(handle_, &timeouts)) << GetLastError();
        }
    }
    ~ComPairEnd()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    ComPairEnd(const ComPairEnd&) = delete;
    ComPairEnd& operator=(const ComPairEnd&) = delete;

    bool Send(std::uint8_t byte)
    {
        DWORD written = 0;
        return WriteFile(handle_, &byte, 1, &written, nullptr) && written == 1;
    }
    // A port whose modem lines can be read can wait for line events.
    bool HasModemLines() const
    {
        DWORD status = 0;
        return GetCommModemStatus(handle_, &status) != 0;
    }
    // What has come so far, added to received.
    void Collect()
    {
        std::uint8_t buffer[64];
        DWORD got = 0;
        if (ReadFile(handle_, buffer, sizeof buffer, &got, nullptr))
            received.insert(received.end(), buffer, buffer + got);
    }

    ByteString received;

private:
    HANDLE handle_;
};

} // namespace zentrik::test
