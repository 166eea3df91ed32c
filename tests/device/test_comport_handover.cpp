// The hand-over of received data from the link's watcher to the user-interface thread.
#include "ComPort.h"
#include "DeviceSim.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace zentrik;
using namespace zentrik::test;
using zentrik::sim::DeviceSim;

namespace
{

// Waits until the watcher has asked for a hand-over and count bytes are queued,
// without taking the hand-over.
void WaitForQueued(Link& link, int count)
{
    // Two steps are needed: the wake shows the watcher has asked for a hand-over, but the queue
    // count may still lag behind it, so poll until it reaches count. The exact check then catches
    // any stray extra bytes.
    ASSERT_TRUE(link.ui.WaitForWake(10s));
    ASSERT_TRUE(WaitUntil([&] { return link.port.InputCount() >= count; }));
    ASSERT_EQ(link.port.InputCount(), count);
}

} // namespace

// Each event is told how many bytes are queued, and it is raised again while bytes are left. For
// example, 3 bytes taken one at a time give events told 3, then 2, then 1, and the bytes come out
// in the order sent.
TEST(ComPortHandOver, QueuedBytesAreRaisedWithTheirCountUntilTakenOldestFirst)
{
    const struct {
        const char* name;
        ByteString sent; // queued before the hand-over is taken
        int takes;       // bytes the handler reads per event; 0: all it is told of
        // The count passed to each successive event. Taking 2 of 3 leaves 1, so the second event
        // is told 1, and ReadBytes(2) on it returns only that byte.
        std::vector<int> counts;
    } cases[] = {
        {"handler takes all: one event", {0x00, 0x41}, 0, {2}},
        {"handler takes one: raised again", {0x11, 0x13, 0x0D}, 1, {3, 2, 1}},
        {"handler takes two", {0xFF, 0x00, 0x02}, 2, {3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSim sim(Silent());
        Link link(sim.SlavePath());
        std::vector<int> counts;
        ByteString got;
        link.port.OnRxChar = [&](TComPort& sender, int count) {
            counts.push_back(count);
            const ByteString bytes = sender.ReadBytes(c.takes == 0 ? count : c.takes);
            got.insert(got.end(), bytes.begin(), bytes.end());
        };
        link.port.Open();
        sim.Send(c.sent);
        // Waiting for every byte to be queued before the hand-over runs makes the first event's
        // count the whole send, so the expected counts do not depend on timing.
        WaitForQueued(link, static_cast<int>(c.sent.size()));
        // This runs the pending hand-over on this thread. Any re-raise for leftover bytes comes
        // through the user-interface loop pumped below.
        link.port.ProcessHandOvers();
        ASSERT_TRUE(link.ui.RunUntil([&] { return got.size() >= c.sent.size(); }));
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(got, c.sent);
    }
}

// A handler that reads nothing leaves the byte queued. It gets no further event until more data
// arrives, and no loop burns CPU re-raising it.
TEST(ComPortHandOver, BytesTheHandlerLeavesWaitForTheNextArrivalWithoutSpinning)
{
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    std::vector<int> counts;
    link.port.OnRxChar = [&](TComPort&, int count) { counts.push_back(count); };
    link.port.Open();

    sim.Send({7});
    ASSERT_TRUE(link.ui.RunUntil([&] { return !counts.empty(); }));
    // The byte stays queued; the same byte is not raised over and over.
    const auto cpu = ProcessCpuTime();
    link.ui.RunUntil([] { return false; }, 500ms);
    EXPECT_EQ(counts.size(), 1u);
    // Under 0.25 s of CPU over 500 ms of waiting shows the leftover byte is not raised in a busy
    // loop.
    EXPECT_LT(ProcessCpuTime() - cpu, std::chrono::duration<double>(0.25));

    sim.Send({8});
    ASSERT_TRUE(link.ui.RunUntil([&] { return counts.size() >= 2; }));
    // The new event counts both the old byte and the new one: 1 left + 1 new = 2.
    EXPECT_EQ(counts.at(1), 2);
    // Both bytes are still queued, oldest first.
    EXPECT_EQ(link.port.ReadBytes(10), (ByteString{7, 8}));
}

TEST(ComPortHandOver, HandlerErrorsGoToOnErrorAndReceptionGoesOn)
{
    const struct {
        const char* name;
        std::function<void()> raise;
        bool withOnError;
    } cases[] = {
        {"standard exception", [] { throw std::runtime_error("handler failed"); }, true},
        {"other exception", [] { throw 42; }, true},
        {"no error handler", [] { throw std::runtime_error("handler failed"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSim sim(Silent());
        Link link(sim.SlavePath());
        ByteString got;
        std::vector<std::string> errors;
        link.port.OnRxChar = [&](TComPort& sender, int) {
            const ByteString bytes = sender.ReadBytes(1);
            got.insert(got.end(), bytes.begin(), bytes.end());
            // Only the first byte's event throws. The second byte must still be delivered, which
            // proves reception survives the handler's failure.
            if (bytes == ByteString{1})
                c.raise();
        };
        if (c.withOnError)
            link.port.OnError = [&](const std::exception& e) { errors.push_back(e.what()); };
        link.port.Open();

        sim.Send({1});
        ASSERT_TRUE(link.ui.RunUntil([&] { return !got.empty(); }));
        sim.Send({2});
        ASSERT_TRUE(link.ui.RunUntil([&] { return got.size() >= 2; }));
        EXPECT_EQ(got, (ByteString{1, 2}));
        if (c.withOnError) {
            ASSERT_EQ(errors.size(), 1u);
            // Even a throw of a non-standard value such as 42 reaches OnError as a std::exception
            // with some message text.
            EXPECT_FALSE(errors[0].empty());
        }
    }
}

TEST(ComPortHandOver, OneBytePerEventDrainsABurstQuickly)
{
    constexpr int burst = 10000;
    DeviceSim sim(Silent());
    Link link(sim.SlavePath());
    int events = 0;
    std::chrono::steady_clock::time_point first, last;
    link.port.OnRxChar = [&](TComPort& sender, int) {
        // Only events that actually got a byte count toward the burst and its timing.
        if (sender.ReadBytes(1).size() == 1) {
            last = std::chrono::steady_clock::now();
            if (events++ == 0)
                first = last;
        }
    };
    link.port.Open();
    sim.Flood(burst, 5);
    // Without a new event for bytes left queued this stalls at the first one.
    ASSERT_TRUE(link.ui.RunUntil([&] { return events >= burst; }, 120s)) << events << " events";
    // The time runs from the first delivered byte to the last. The check on seconds below avoids
    // dividing by zero when both fall on the same clock tick.
    const double seconds = std::chrono::duration<double>(last - first).count();
    std::cout << "drained " << burst << " one-byte events in " << seconds * 1000 << " ms ("
              << (seconds > 0 ? burst / seconds : 0) << " events/s)\n";
    // The burst is fully drained, with nothing left in the input queue.
    EXPECT_EQ(link.port.InputCount(), 0);
}
