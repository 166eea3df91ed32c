// The write time-outs of the link's settings, on every system: a write that the
// line does not take gives up after the time-out the settings give, a longer
// time-out waits longer, and a write that must not wait does not.
#include "ComPort.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace zentrik;
using namespace zentrik::test;

namespace
{

struct Timeouts {
    int perByte;
    int constant;
};

// How long a one-byte write waits on a line that takes nothing more: SendBytes's,
// or TrySendBytes's when it must not wait.
std::chrono::milliseconds OneByteWaitOnAFullLine(Timeouts timeouts, bool mustNotWait = false)
{
    using namespace std::chrono;
    DeafLine line;
    TComPort port;
    port.Port = line.Path();
    port.Timeouts.WriteTotalMultiplier = timeouts.perByte;
    port.Timeouts.WriteTotalConstant = timeouts.constant;
    port.Open();
    const ByteString chunk(512, 0x55);
    // The line may take bytes again for a moment after it was full: fill it
    // until a single byte finds no room.
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 10000 && port.TrySendBytes(chunk) == static_cast<int>(chunk.size()); ++i) {
        }
        const auto start = steady_clock::now();
        const int written = mustNotWait ? port.TrySendBytes({0x55}) : port.SendBytes({0x55});
        const auto waited = duration_cast<milliseconds>(steady_clock::now() - start);
        if (written == 0)
            return waited;
    }
    ADD_FAILURE() << "the line never filled up";
    return {};
}

} // namespace

TEST(ComPortTimeouts, AWriteTheLineDoesNotTakeWaitsOutTheTimeoutOfTheSettings)
{
    // One byte: perByte + constant. The longest is above 100 ms a byte plus
    // 1000 ms, so a backend that keeps time-outs of its own gives up too early.
    const Timeouts cases[] = {{0, 200}, {0, 1500}, {400, 1000}};
    std::chrono::milliseconds waited[std::size(cases)];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Timeouts& t = cases[i];
        SCOPED_TRACE(testing::Message() << t.perByte << " ms a byte + " << t.constant << " ms");
        const std::chrono::milliseconds expected(t.perByte + t.constant);
        waited[i] = OneByteWaitOnAFullLine(t);
        // Clocks of the system's timers may round a little below the time-out; a
        // second above it leaves room for a loaded machine, not for a time-out of
        // the backend's own (a fixed 2 s fails the 200 ms case).
        EXPECT_GE(waited[i], expected - 50ms);
        EXPECT_LT(waited[i], expected + 1s);
    }
    EXPECT_GT(waited[1], waited[0]);
}

// A write that must not wait (the periodic poll's) comes back at once with 0 from a
// line that takes nothing more, whatever the write time-out of the settings.
TEST(ComPortTimeouts, AWriteThatMustNotWaitReturnsAtOnceFromAFullLine)
{
    EXPECT_LT(OneByteWaitOnAFullLine({0, 5000}, true), std::chrono::milliseconds(150));
}
