// The link's wait for line events on Windows, and which road received data takes:
// on a port with modem lines an overlapped WaitCommEvent pends and completes with
// the data; where the system cannot wait (Wine on a pseudo-terminal, which has no
// modem lines) the watcher looks at the input queue instead. Close ends a pending
// wait at once on both. Under Wine, wine-run's ZENTRIK_PRELOAD with
// pty-modem-lines.so gives the pseudo-terminals modem lines. The link opens COM1;
// the test plays the device on COM2.
#include "ComPairEnd.h"
#include "ComPort.h"
#include "LinkTestSupport.h"
#include "Serial.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <iostream>

using namespace zentrik;
using namespace zentrik::test;

namespace
{

// One device end for the whole program: under Wine, closing COM2 unplugs the
// device and a fresh pair of ports replaces the old one. The link's COM1 may
// be opened and closed freely.
ComPairEnd& Device()
{
    static ComPairEnd device;
    return device;
}

} // namespace

TEST(EventWait, ReceivedDataTakesTheWaitWherePortsHaveModemLinesAndTheQueueWhereNot)
{
    ComPairEnd& device = Device();
    const bool waits = device.HasModemLines();
    // The run that preloads the modem lines' library must be on the waiting road:
    // where the library failed to load, that run would test the other road again.
    const char* preload = std::getenv("ZENTRIK_PRELOAD");
    if (preload != nullptr && *preload != '\0') {
        ASSERT_TRUE(waits) << "ZENTRIK_PRELOAD names " << preload << ", yet the port has no modem lines";
    }
    WaitCounts counts;
    Link link(DefaultPort);
    ByteString got;
    link.port.OnRxChar = [&](TComPort& sender, int count) {
        const ByteString bytes = sender.ReadBytes(count);
        got.insert(got.end(), bytes.begin(), bytes.end());
    };
    link.port.OnError = [](const std::exception& e) { ADD_FAILURE() << "the link failed: " << e.what(); };
    unsigned long pended = 0;
    link.port.Open();
    constexpr int Bytes = 10;
    for (int i = 0; i < Bytes; ++i) {
        // Each byte comes while the watcher waits: it has issued a wait since the
        // last byte came (it issues none after that until data comes).
        ASSERT_TRUE(counts.PendsAfter(pended));
        pended = counts.pended.load();
        EXPECT_TRUE(device.Send(static_cast<std::uint8_t>(0xA0 + i))) << GetLastError();
        ASSERT_TRUE(link.ui.RunUntil([&] { return got.size() == static_cast<std::size_t>(i + 1); }));
    }
    for (int i = 0; i < Bytes; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], 0xA0 + i);
    const unsigned long throughWait = counts.Inputs(serial::InputRoad::ThroughWait);
    const unsigned long atIssue = counts.Inputs(serial::InputRoad::AtIssue);
    const unsigned long byLooking = counts.Inputs(serial::InputRoad::ByLooking);
    std::cout << "received data: " << throughWait << " through a completed wait, " << atIssue
              << " found as a wait was issued, " << byLooking << " by looking at the queue ("
              << (waits ? "modem lines" : "no modem lines") << ")\n";
    if (waits) {
        EXPECT_EQ(throughWait, static_cast<unsigned long>(Bytes));
        EXPECT_EQ(byLooking, 0u);
    } else {
        EXPECT_EQ(throughWait, 0u);
        EXPECT_EQ(byLooking, static_cast<unsigned long>(Bytes));
    }
}

TEST(EventWait, CloseEndsAPendingWaitAtOnce)
{
    ComPairEnd& device = Device();
    WaitCounts counts;
    // Opened and closed more than once: each Close must end the wait its watcher left.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Link link(DefaultPort);
        const unsigned long pended = counts.pended.load();
        link.port.Open();
        ASSERT_TRUE(counts.PendsAfter(pended));
        // Nothing will ever complete the wait: no data comes, the lines never change.
        Watchdog watchdog(20s, "Close did not end the watcher's pending wait");
        link.port.Close();
        EXPECT_FALSE(link.port.Connected());
    }
    // The port is free again and works: a byte still comes through.
    Link link(DefaultPort);
    int received = 0;
    link.port.OnRxChar = [&](TComPort& sender, int count) {
        received += static_cast<int>(sender.ReadBytes(count).size());
    };
    link.port.Open();
    EXPECT_TRUE(device.Send(0x42)) << GetLastError();
    EXPECT_TRUE(link.ui.RunUntil([&] { return received == 1; }));
}
