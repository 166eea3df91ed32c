// The serial link on Windows: port names, the line settings it leaves, transfers,
// and the system's error codes in its messages. The device end is COM2 (DeviceSim).
#include "ComPort.h"
#include "DeviceSim.h"
#include "LinkTestSupport.h"
#include "Serial.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <numeric>

using namespace zentrik;
using namespace zentrik::test;
using zentrik::sim::DeviceSim;

namespace
{

bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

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

TEST(ComPortTransfer, AllByteValuesPassUnchangedBothWays)
{
    DeviceSim sim;
    Link link(sim.SlavePath());
    ByteString got;
    link.port.OnRxChar = [&](TComPort& sender, int count) {
        const ByteString bytes = sender.ReadBytes(count);
        got.insert(got.end(), bytes.begin(), bytes.end());
    };
    link.port.Open();
    ByteString all(256);
    std::iota(all.begin(), all.end(), 0);

    EXPECT_EQ(link.port.SendBytes(all), 256);
    ASSERT_TRUE(sim.WaitForReceived(all.size(), 10s));
    ByteString received;
    for (const auto& r : sim.Received())
        received.push_back(r.value);
    EXPECT_EQ(received, all);

    sim.Send(all);
    ASSERT_TRUE(link.ui.RunUntil([&] { return got.size() >= all.size(); }));
    EXPECT_EQ(got, all);
}

TEST(ComPortTransfer, EmptySendWritesNothing)
{
    DeviceSim sim;
    Link link(sim.SlavePath());
    link.port.Open();
    EXPECT_EQ(link.port.SendBytes({}), 0);
    EXPECT_EQ(link.port.SendBytes({0x85}), 1);
    ASSERT_TRUE(sim.WaitForReceived(1, 10s));
    EXPECT_EQ(sim.ReceivedCount(), 1u);
}

TEST(ComPortTransfer, TransfersOnAPortNotOpenRaiseTheirMessagesWithInvalidHandle)
{
    TComPort port;
    for (const bool openedBefore : {false, true}) {
        SCOPED_TRACE(openedBefore ? "closed after use" : "never opened");
        if (openedBefore) {
            port.Open();
            port.Close();
        }
        EXPECT_EQ(ExpectComError([&] { port.SendBytes({0x02}); }, CError_WriteFailed).WinCode(),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(ExpectComError([&] { port.ReadBytes(1); }, CError_ReadFailed).WinCode(),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(ExpectComError([&] { port.InputCount(); }, CError_ClearComFailed).WinCode(),
                  ERROR_INVALID_HANDLE);
    }
}

TEST(ComPortTransfer, WriteToADeviceThatNeverReadsGivesUpAfterTheTimeout)
{
    TComPort port;                          // nobody opens COM2: the line fills up
    port.Timeouts.WriteTotalMultiplier = 1; // 200 bytes: 1 * 200 + 100 = 300 ms
    port.Timeouts.WriteTotalConstant = 100;
    port.Open();
    const ByteString chunk(200, 0x55);
    bool cutShort = false;
    for (int i = 0; i < 10000 && !cutShort; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int written = port.SendBytes(chunk);
        const auto waited = std::chrono::steady_clock::now() - start;
        if (written < static_cast<int>(chunk.size())) {
            cutShort = true;
            EXPECT_GE(written, 0);
            EXPECT_GE(waited, 150ms);
            EXPECT_LT(waited, 30s);
        }
    }
    ASSERT_TRUE(cutShort);
}

TEST(ComPortOpen, MissingPortGivesMessageOneWithFileNotFoundAndLeavesNothingOpen)
{
    TComPort port;
    port.Port = "COM9"; // no such port in the test's Wine prefix
    const int handles = OpenDescriptors();
    const EComPort e = ExpectComError([&] { port.Open(); }, CError_OpenFailed);
    EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 2)");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(OpenDescriptors(), handles);
    ExpectComError([&] { port.SendBytes({0x02}); }, CError_WriteFailed);
}

TEST(ComPortOpen, PortInUseIsRefusedWithAccessDenied)
{
    if (UnderWine())
        GTEST_SKIP() << "Wine lets a second CreateFile of a COM port succeed, where Windows refuses it "
                        "with error 5";
    TComPort first;
    first.Open();
    TComPort second;
    EXPECT_EQ(ExpectComError([&] { second.Open(); }, CError_OpenFailed).WinCode(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(second.Connected());
    first.Close();
    EXPECT_NO_THROW(second.Open());
}
