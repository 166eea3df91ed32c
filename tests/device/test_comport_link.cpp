// The serial link as it behaves on every system, built for POSIX and for Windows
// (tests/windows): transfers, a port not open, a device that never reads, a
// missing port and a port in use. What differs by system is in the table
// Expected (LinkTestSupport.h).
#include "ComPort.h"
#include "DeviceSim.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace zentrik;
using namespace zentrik::test;
using zentrik::sim::DeviceSim;

// Every value from 0 to 255 must arrive unchanged in each direction, with no translation of
// control bytes.
TEST(ComPortTransfer, AllByteValuesPassUnchangedBothWays)
{
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    ByteString got;
    link.port.OnRxChar = [&](TComPort& sender, int count) {
        const ByteString bytes = sender.ReadBytes(count);
        got.insert(got.end(), bytes.begin(), bytes.end());
    };
    link.port.Open();
    ByteString all(256);
    std::iota(all.begin(), all.end(), 0);

    // SendBytes returns the number of bytes written, here all 256.
    EXPECT_EQ(link.port.SendBytes(all), 256);
    ASSERT_TRUE(sim.WaitForReceived(all.size(), 10s));
    ByteString received;
    // The simulator records each received byte with its value, in order of arrival.
    for (const auto& r : sim.Received())
        received.push_back(r.value);
    EXPECT_EQ(received, all);

    sim.Send(all);
    ASSERT_TRUE(link.ui.RunUntil([&] { return got.size() >= all.size(); }));
    EXPECT_EQ(got, all);
}

TEST(ComPortTransfer, EmptySendWritesNothing)
{
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    link.port.Open();
    // An empty send returns 0 and puts nothing on the line. The single byte sent next being the
    // only one received confirms this.
    EXPECT_EQ(link.port.SendBytes({}), 0);
    EXPECT_EQ(link.port.SendBytes({0x85}), 1);
    ASSERT_TRUE(sim.WaitForReceived(1, 10s));
    EXPECT_EQ(sim.ReceivedCount(), 1u);
}

// A port that was never opened and one already closed must fail the same way. Each call raises its
// own message, and each carries the system's not-open code.
TEST(ComPortTransfer, TransfersOnAPortNotOpenRaiseTheirMessagesWithInvalidHandle)
{
    DeviceSim sim(Silent());
    TComPort port;
    port.Port = sim.SlavePath();
    for (const bool openedBefore : {false, true}) {
        SCOPED_TRACE(openedBefore ? "closed after use" : "never opened");
        if (openedBefore) {
            port.Open();
            port.Close();
        }
        EXPECT_EQ(ExpectComError([&] { port.SendBytes({0x02}); }, CError_WriteFailed).WinCode(),
                  Expected.notOpenCode);
        EXPECT_EQ(ExpectComError([&] { port.ReadBytes(1); }, CError_ReadFailed).WinCode(),
                  Expected.notOpenCode);
        // Counting the input queue of a closed port fails with the ClearCom message, not the read
        // message.
        EXPECT_EQ(ExpectComError([&] { port.InputCount(); }, CError_ClearComFailed).WinCode(),
                  Expected.notOpenCode);
    }
}

TEST(ComPortTransfer, WriteToADeviceThatNeverReadsGivesUpAfterTheTimeout)
{
    DeafLine line;
    TComPort port;
    port.Port = line.Path();
    // The total write timeout grows with the send's length: 1 ms per byte plus 100 ms.
    port.Timeouts.WriteTotalMultiplier = 1; // 200 bytes: 1 * 200 + 100 = 300 ms
    port.Timeouts.WriteTotalConstant = 100;
    port.Open();
    const ByteString chunk(200, 0x55);
    bool cutShort = false;
    // The chunks fill the deaf line until one send is cut short by the timeout. The cap of 10000
    // tries keeps the loop finite.
    for (int i = 0; i < 10000 && !cutShort; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int written = port.SendBytes(chunk);
        const auto waited = std::chrono::steady_clock::now() - start;
        if (written < static_cast<int>(chunk.size())) {
            cutShort = true;
            EXPECT_GE(written, 0);
            // The constant alone is 100 ms, so a wait of at least 150 ms shows the per-byte part
            // of the timeout was applied too.
            EXPECT_GE(waited, 150ms); // the whole timeout, not only its constant part
            EXPECT_LT(waited, 30s);
        }
    }
    ASSERT_TRUE(cutShort);
    if (Expected.deafLineStaysFull) {
        // On a busy machine the terminal may still take a few bytes as it moves what
        // it holds along: once a try finds no room, a send writes nothing.
        int written = 1;
        for (int round = 0; round < 100 && written != 0; ++round) {
            // This fills every bit of room left, so the one-byte send after it meets a full line.
            while (port.TrySendBytes(chunk) > 0) {
            }
            written = port.SendBytes({0x02});
        }
        EXPECT_EQ(written, 0);
    }
}

TEST(ComPortOpen, MissingPortGivesMessageOneAndLeavesNothingOpen)
{
    TComPort port;
    port.Port = Expected.missingPort;
    const int descriptors = OpenDescriptors();
    const EComPort e = ExpectComError([&] { port.Open(); }, CError_OpenFailed);
    EXPECT_EQ(e.WinCode(), Expected.missingPortCode);
    // The message text is checked as a literal string.
    EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 2)");
    EXPECT_FALSE(port.Connected());
    // A failed open leaves no descriptor behind.
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // After the failed open the port counts as not open, so a write fails.
    ExpectComError([&] { port.SendBytes({0x02}); }, CError_WriteFailed);
}

TEST(ComPortOpen, PortInUseIsRefusedAndTheFirstUserKeepsIt)
{
    if (UnderWine())
        GTEST_SKIP() << Expected.inUseUnderWine;
    DeviceSim sim(Silent());
    TComPort first;
    first.Port = sim.SlavePath();
    first.Open();
    const int descriptors = OpenDescriptors();

    TComPort second;
    second.Port = sim.SlavePath();
    // The second opener is refused without disturbing the first: no descriptor is added, and the
    // first still sends below.
    EXPECT_EQ(ExpectComError([&] { second.Open(); }, CError_OpenFailed).WinCode(), Expected.inUseCode);
    EXPECT_FALSE(second.Connected());
    EXPECT_EQ(OpenDescriptors(), descriptors);

    EXPECT_EQ(first.SendBytes({0x85}), 1);
    ASSERT_TRUE(sim.WaitForReceived(1, 10s));
    EXPECT_EQ(sim.Received().at(0).value, 0x85);

    first.Close();
    // Once the first user closes, the port is free for the second.
    EXPECT_NO_THROW(second.Open());
    EXPECT_TRUE(second.Connected());
}
