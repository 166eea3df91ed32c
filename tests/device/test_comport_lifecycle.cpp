// The link's life: the device going away, closing in awkward moments, and many
// open and close cycles.
#include "ComPort.h"
#include "DeviceSim.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

using namespace zentrik;
using namespace zentrik::test;
using zentrik::sim::DeviceSim;

TEST(ComPortLifecycle, HangUpIsReportedOnceThenTheLinkIdles)
{
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    std::vector<EComPort> errors;
    link.port.OnError = [&](const std::exception& e) {
        const auto* com = dynamic_cast<const EComPort*>(&e);
        ASSERT_NE(com, nullptr) << e.what();
        errors.push_back(*com);
    };
    link.port.Open();

    sim.HangUp();
    ASSERT_TRUE(link.ui.RunUntil([&] { return !errors.empty(); }));
    EXPECT_STREQ(errors[0].what(), EComPort(CError_ReadFailed, Expected.lineGoneCode).what());

    // poll() reports a hung-up line for ever; the watcher must stop asking.
    const auto cpu = ProcessCpuTime();
    link.ui.RunUntil([] { return false; }, 1s);
    EXPECT_LT(ProcessCpuTime() - cpu, std::chrono::duration<double>(0.5));
    EXPECT_EQ(errors.size(), 1u);

    EXPECT_EQ(ExpectComError([&] { link.port.SendBytes({0x02}); }, CError_WriteFailed).WinCode(),
              Expected.lineGoneCode);
    EXPECT_NO_THROW(link.port.Close());
}

TEST(ComPortLifecycle, CloseReportsAHangUpNotYetHandedOverAndRaisesNothing)
{
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    std::vector<std::string> errors;
    link.port.OnError = [&](const std::exception& e) { errors.push_back(e.what()); };
    link.port.Open();
    sim.HangUp();
    ASSERT_TRUE(link.ui.WaitForWake(10s)); // the watcher waits with the failure
    EXPECT_NO_THROW(link.port.Close());
    EXPECT_EQ(errors, std::vector<std::string>{EComPort(CError_ReadFailed, Expected.lineGoneCode).what()});
    link.port.ProcessHandOvers();
    EXPECT_EQ(errors.size(), 1u);
}

TEST(ComPortLifecycle, AHangUpTheWatcherHasNotSeenFailsReadsAndCloseRaisesNothing)
{
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    link.port.OnError = [](const std::exception&) {};
    link.port.Open();
    sim.Send({1});
    // The watcher waits on the received-data hand-over and does not look at the line.
    ASSERT_TRUE(link.ui.WaitForWake(10s));
    sim.HangUp();
    // A hung-up line reads as end of file: that is a failure, not an empty queue.
    EXPECT_EQ(ExpectComError([&] { link.port.ReadBytes(1); }, CError_ReadFailed).WinCode(),
              Expected.lineGoneReadCode);
    // Only Close learns of the hang-up; it must not purge the dead line.
    EXPECT_NO_THROW(link.port.Close());
    EXPECT_FALSE(link.port.Connected());
}

TEST(ComPortLifecycle, CloseDuringAFloodReturnsAndNoHandlerRunsAfterIt)
{
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    int events = 0;
    bool closed = false;
    int afterClose = 0;
    link.port.OnRxChar = [&](TComPort& sender, int) {
        afterClose += closed;
        ++events;
        sender.ReadBytes(1);
    };
    link.port.Open();
    sim.Flood(1u << 24, 9);
    ASSERT_TRUE(link.ui.RunUntil([&] { return events >= 2000; }));
    {
        Watchdog watchdog(60s, "Close during a flood");
        link.port.Close();
    }
    closed = true;
    // Wake-ups queued before Close must do nothing now.
    link.ui.RunUntil([] { return false; }, 200ms);
    link.port.ProcessHandOvers();
    EXPECT_EQ(afterClose, 0);
    EXPECT_FALSE(link.port.Connected());
}

TEST(ComPortLifecycle, CloseRunsTheHandOverTheWatcherIsWaitingOn)
{
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    std::vector<int> counts;
    bool closed = false;
    int afterClose = 0;
    link.port.OnRxChar = [&](TComPort& sender, int count) {
        afterClose += closed;
        counts.push_back(count);
        sender.ReadBytes(1); // leaves a byte, which must not bring another event
    };
    link.port.Open();
    sim.Send({1, 2});
    // The watcher now waits for a user-interface thread that does not come.
    ASSERT_TRUE(link.ui.WaitForWake(10s));
    ASSERT_TRUE(WaitUntil([&] { return link.port.InputCount() == 2; }));
    {
        Watchdog watchdog(60s, "Close while a hand-over waits");
        link.port.Close();
    }
    closed = true;
    EXPECT_EQ(counts, std::vector<int>{2});
    link.port.ProcessHandOvers();
    EXPECT_EQ(afterClose, 0);
}

TEST(ComPortLifecycle, CloseFromInsideTheHandlerAndOpenAgain)
{
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    int events = 0;
    link.port.OnRxChar = [&](TComPort& sender, int) {
        ++events;
        Watchdog watchdog(60s, "Close inside OnRxChar");
        sender.Close();
    };
    // Nothing may be raised after the Close: counting a closed port's queue fails.
    std::vector<std::string> errors;
    link.port.OnError = [&](const std::exception& e) { errors.push_back(e.what()); };
    link.port.Open();
    sim.Send({1});
    ASSERT_TRUE(link.ui.RunUntil([&] { return events == 1; }));
    EXPECT_FALSE(link.port.Connected());
    link.port.ProcessHandOvers();
    EXPECT_EQ(events, 1);
    EXPECT_EQ(errors, std::vector<std::string>{});

    ByteString got;
    link.port.OnRxChar = [&](TComPort& sender, int count) {
        const ByteString bytes = sender.ReadBytes(count);
        got.insert(got.end(), bytes.begin(), bytes.end());
    };
    link.port.Open();
    sim.Send({3});
    ASSERT_TRUE(link.ui.RunUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, ByteString{3});
}

TEST(ComPortLifecycle, ManyOpenCloseCyclesUnderTrafficLeakNothing)
{
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    std::size_t received = 0;
    link.port.OnRxChar = [&](TComPort& sender, int count) { received += sender.ReadBytes(count).size(); };
    sim.Flood(1u << 26, 11);
    const int descriptors = OpenDescriptors();
    const int threads = Threads();

    for (int cycle = 0; cycle < 200; ++cycle) {
        ASSERT_NO_THROW(link.port.Open()) << "cycle " << cycle;
        if (link.ui.WaitForWake(2s))
            link.port.ProcessHandOvers();
        link.port.Close();
    }
    EXPECT_GT(received, 0u);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(WaitUntil([&] { return Threads() == threads; }))
        << Threads() << " threads, " << threads << " before";

    // Nothing stayed locked: another link takes the port and talks to the device.
    TComPort other;
    other.Port = sim.SlavePath();
    ASSERT_NO_THROW(other.Open());
    const std::size_t before = sim.ReceivedCount();
    EXPECT_EQ(other.SendBytes({0x85}), 1);
    EXPECT_TRUE(sim.WaitForReceived(before + 1, 10s));
}
