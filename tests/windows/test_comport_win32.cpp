// The serial link where it is tied to Windows: port names and the line settings it
// leaves. What it does alike on every system is in tests/device.
#include "ComPort.h"
#include "LinkTestSupport.h"
#include "Serial.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace zentrik;
using namespace zentrik::test;

namespace
{

// The port opened on its own, to look at or prepare the line around the link's use.
struct RawPort {
    HANDLE handle;
    explicit RawPort(const char* name)
        : handle(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~RawPort()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    DCB State() const
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(handle, &dcb)) << GetLastError();
        return dcb;
    }
};

} // namespace

TEST(SerialWin32, PortNamesMapToDevicePaths)
{
    const struct {
        const char* port;
        const char* path;
    } cases[] = {
        {"COM1", "\\\\.\\COM1"},
        {"COM12", "\\\\.\\COM12"},
        {"\\\\.\\COM3", "\\\\.\\COM3"},
        {"COMX", "COMX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial::DevicePath(c.port), c.path);
}

TEST(ComPortLine, OpenLeavesNineSixHundredEightNOneWhateverTheLineWasBefore)
{
    {
        // A line left at 1200 baud, 7E2, with software and hardware flow control.
        RawPort before("\\\\.\\COM1");
        ASSERT_NE(before.handle, INVALID_HANDLE_VALUE) << GetLastError();
        DCB dirty = before.State();
        dirty.BaudRate = 1200;
        dirty.ByteSize = 7;
        dirty.Parity = EVENPARITY;
        dirty.fParity = TRUE;
        dirty.StopBits = TWOSTOPBITS;
        dirty.fOutX = dirty.fInX = TRUE;
        dirty.fOutxCtsFlow = TRUE;
        dirty.fRtsControl = RTS_CONTROL_HANDSHAKE;
        ASSERT_TRUE(SetCommState(before.handle, &dirty)) << GetLastError();
    }
    {
        TComPort port;
        port.Open();
        port.Close();
    }
    // The line keeps its settings after the link has given it back.
    RawPort after("\\\\.\\COM1");
    ASSERT_NE(after.handle, INVALID_HANDLE_VALUE) << GetLastError();
    const DCB dcb = after.State();
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_FALSE(dcb.fNull);
    EXPECT_EQ(dcb.EvtChar, 0);
    if (UnderWine()) {
        std::cout << "[ SKIPPED  ] DTR and RTS control: Wine reads them back as enabled on a "
                     "pseudo-terminal, which has no modem lines\n";
    } else {
        EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
        EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    }
}
