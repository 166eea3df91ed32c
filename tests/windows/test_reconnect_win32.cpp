// Taking the port back on Windows: the device's end of the line unplugged and
// plugged back. Under Wine the line is com-pair: closing COM2 unplugs the device,
// COM1 hangs up, and a fresh pair comes under both names (the count of pairs in
// the file that ZENTRIK_COM_PAIR_GENERATION names goes up). The link, on COM1,
// meets the outage by its wait or by its next send, as the panel's next poll, and
// opens COM1 again by itself. Run plain and with the modem-line library, where
// the link's wait is pending when the line hangs up, and must end.
#include "ComPairEnd.h"
#include "ComPort.h"
#include "LinkTestSupport.h"
#include "Serial.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

using namespace zentrik;
using namespace zentrik::test;

namespace
{

// How many times com-pair has put a fresh pair in place: -1 when unknown.
int PairGeneration()
{
    const char* file = std::getenv("ZENTRIK_COM_PAIR_GENERATION");
    if (file == nullptr || *file == '\0')
        return -1;
    std::ifstream in(std::string("Z:") + file); // Wine's drive for the Linux root
    int generation = -1;
    in >> generation;
    return generation;
}

// A reconnecting link on COM1, with the waits its watcher issues.
struct Com1Link : ReconnectingLink {
    const WaitCounts& waits;
    unsigned long pendedBeforeReply = 0; // the watcher's waits issued before the device's last byte

    explicit Com1Link(const WaitCounts& counts) : ReconnectingLink(DefaultPort), waits(counts) {}
    // One byte each way between the link and the device.
    bool Talks(ComPairEnd& device, std::uint8_t byte)
    {
        got.clear();
        device.received.clear();
        if (port.SendBytes({byte}) != 1)
            return false;
        if (!WaitUntil([&] {
                device.Collect();
                return !device.received.empty();
            }))
            return false;
        pendedBeforeReply = waits.pended.load();
        return device.received == ByteString{byte} && device.Send(byte) &&
               ui.RunUntil([&] { return !got.empty(); }) && got == ByteString{byte};
    }
};

} // namespace

TEST(ReconnectWin32, TheDeviceUnpluggedAndPluggedBackIsTakenAgain)
{
    if (PairGeneration() < 0)
        GTEST_SKIP() << "no com-pair behind COM1 and COM2 (ZENTRIK_COM_PAIR_GENERATION is not set)";
    auto device = std::make_unique<ComPairEnd>();
    WaitCounts waits;
    Com1Link link(waits);
    link.port.Open();
    ASSERT_TRUE(link.Talks(*device, 0x41));

    // First with polls going out, as the panel's do; then with none, where the
    // link's own wait must meet the outage.
    for (const bool polling : {true, false}) {
        const int cycle = polling ? 1 : 2;
        SCOPED_TRACE(polling ? "polling" : "not sending");
        // Where the port waits for line events (the modem-line library), a wait
        // issued after the last byte is pending as the device goes.
        if (!polling && device->HasModemLines()) {
            ASSERT_TRUE(link.waits.PendsAfter(link.pendedBeforeReply)) << "no wait pending";
        }
        const int generation = PairGeneration();
        device.reset(); // unplugged
        ASSERT_TRUE(WaitUntil([&] { return PairGeneration() > generation; }))
            << "com-pair did not put a fresh pair in place";
        const auto returned = std::chrono::steady_clock::now();
        int sendsFailed = 0;
        ASSERT_TRUE(link.ui.RunUntil(
            [&] {
                if (link.Count(TLinkTrace::Outage) == cycle)
                    return true;
                try {
                    if (polling)
                        link.port.SendBytes({0x02});
                } catch (const EComPort&) {
                    ++sendsFailed;
                }
                return false;
            },
            10s))
            << "the link did not notice the unplugged device";
        std::cout << "cycle " << cycle << ": " << link.Last(TLinkTrace::Outage) << "; " << sendsFailed
                  << " send(s) failed; reported: "
                  << (link.errors.size() < static_cast<std::size_t>(cycle) ? "nothing" : link.errors.back())
                  << "\n";
        // The send's failure and the link's report are one outage to the window.
        EXPECT_LE(link.errors.size(), static_cast<std::size_t>(cycle));

        device = std::make_unique<ComPairEnd>(); // plugged back
        ASSERT_TRUE(link.ui.RunUntil([&] { return link.returns == cycle; }, 10s))
            << "the link did not open COM1 again";
        const double back =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - returned).count();
        EXPECT_TRUE(link.port.Connected());
        // Nothing sent before the link sends it.
        device->Collect();
        EXPECT_EQ(device->received, ByteString{});
        ASSERT_TRUE(link.Talks(*device, static_cast<std::uint8_t>(0x50 + cycle)));
        const double talking =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - returned).count();
        std::cout << "cycle " << cycle << ": " << link.Last(TLinkTrace::Return) << "; open again "
                  << back * 1e3 << " ms after the fresh pair came, a byte each way " << talking * 1e3
                  << " ms after\n";
    }
}
