// Taking the port back (Reconnect): a device that hangs up and comes back under
// the same name, a port that was absent, not a serial line or held by another
// opener at start, closing while the port is being opened again, and many
// pull-out and return cycles. The name is a link in a folder of the test's own,
// pointed at one simulated device after another.
#include "ComPort.h"
#include "DeviceSim.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace zentrik;
using namespace zentrik::test;
using zentrik::sim::DeviceSim;

namespace
{

// A device name of the test's own: a link moved into place in one step, as udev
// makes a node appear.
class DeviceName
{
public:
    DeviceName()
    {
        char folder[] = "/tmp/zentrik-reconnect.XXXXXX";
        if (!::mkdtemp(folder))
            throw std::runtime_error("mkdtemp");
        folder_ = folder;
    }
    ~DeviceName()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    DeviceName(const DeviceName&) = delete;
    DeviceName& operator=(const DeviceName&) = delete;

    std::string Path() const { return folder_ + "/com"; }
    void PointAt(const std::string& target) const
    {
        const std::string made = folder_ + "/made";
        std::filesystem::remove(made);
        std::filesystem::create_symlink(target, made);
        std::filesystem::rename(made, Path());
    }
    // A plain file: no serial line.
    std::string PlainFile() const
    {
        const std::string file = folder_ + "/plain";
        std::ofstream(file) << "not a terminal\n";
        return file;
    }
    // Leaves the name dangling, as udev's link does while its adapter is away.
    // Left on a pseudo-terminal that is gone, it would lead the link to whatever
    // terminal any process makes next, since the system gives it the same name.
    void Dangle() const { PointAt(folder_ + "/gone"); }

private:
    std::string folder_;
};

// A reconnecting link on the name.
struct NamedLink : ReconnectingLink {
    using ReconnectingLink::ReconnectingLink;

    // Data flows both ways on the device now under the name.
    bool Talks(DeviceSim& sim, std::uint8_t byte)
    {
        got.clear();
        const std::size_t before = sim.ReceivedCount();
        if (port.SendBytes({byte}) != 1 || !sim.WaitForReceived(before + 1, 10s))
            return false;
        sim.Send({byte});
        return ui.RunUntil([&] { return !got.empty(); }) && got == ByteString{byte};
    }
};

const std::string LineGone = EComPort(CError_ReadFailed, 5).what();

} // namespace

TEST(ComPortReconnect, AHungUpDeviceIsOneErrorAndTheSameNameIsTakenAgain)
{
    DeviceName name;
    auto sim = std::make_unique<DeviceSim>(Silent());
    name.PointAt(sim->SlavePath());
    NamedLink link(name.Path());
    link.port.Open();
    ASSERT_TRUE(link.Talks(*sim, 0x41));

    for (int outage = 1; outage <= 2; ++outage) {
        name.Dangle();
        sim->HangUp();
        ASSERT_TRUE(link.ui.RunUntil([&] { return link.errors.size() == static_cast<std::size_t>(outage); }));
        EXPECT_EQ(link.errors.back(), LineGone);
        EXPECT_FALSE(link.port.Connected());
        // Calls while the device is away fail as on the hung-up line, and start no second outage.
        EXPECT_EQ(ExpectComError([&] { link.port.SendBytes({0x02}); }, CError_WriteFailed).WinCode(), 5);
        link.ui.RunUntil([] { return false; }, 600ms); // tries fail meanwhile
        EXPECT_EQ(link.returns, outage - 1);

        sim = std::make_unique<DeviceSim>(Silent());
        name.PointAt(sim->SlavePath());
        ASSERT_TRUE(link.ui.RunUntil([&] { return link.returns == outage; }, 10s));
        EXPECT_TRUE(link.port.Connected());
        // The whole open sequence ran again: raw 9600 8N1, and nothing sent.
        const termios t = sim->SlaveSettings();
        EXPECT_EQ(cfgetospeed(&t), B9600);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(sim->ReceivedCount(), 0u);
        ASSERT_TRUE(link.Talks(*sim, static_cast<std::uint8_t>(0x50 + outage)));
        EXPECT_EQ(link.errors.size(), static_cast<std::size_t>(outage));
    }
    EXPECT_EQ(link.TraceKinds(), (std::vector<TLinkTrace::Kind>{TLinkTrace::Outage, TLinkTrace::Return,
                                                                TLinkTrace::Outage, TLinkTrace::Return}));
    std::lock_guard lock(link.tracesLock);
    EXPECT_EQ(link.traces.front().Text(), "outage: poll failed: EIO (5), " + name.Path());
}

// The user-interface thread meets the outage first (the watcher is held in a
// hand-over): the read fails, and the port is given back and taken again.
TEST(ComPortReconnect, AFailedReadTakesThePortDownAndItComesBack)
{
    DeviceName name;
    auto sim = std::make_unique<DeviceSim>(Silent());
    name.PointAt(sim->SlavePath());
    NamedLink link(name.Path());
    link.port.OnRxChar = nullptr;
    link.port.Open();
    sim->Send({1});
    ASSERT_TRUE(link.ui.WaitForWake(10s));
    name.Dangle();
    sim->HangUp();
    EXPECT_EQ(ExpectComError([&] { link.port.ReadBytes(1); }, CError_ReadFailed).WinCode(), 5);
    EXPECT_FALSE(link.port.Connected());
    link.port.ProcessHandOvers(); // the hand-over the watcher was held in

    sim = std::make_unique<DeviceSim>(Silent());
    name.PointAt(sim->SlavePath());
    ASSERT_TRUE(link.ui.RunUntil([&] { return link.returns == 1; }, 10s));
    link.port.OnRxChar = [&](TComPort& sender, int count) {
        const ByteString bytes = sender.ReadBytes(count);
        link.got.insert(link.got.end(), bytes.begin(), bytes.end());
    };
    EXPECT_TRUE(link.Talks(*sim, 0x33));
}

// Started while the name leads nowhere, to something that is not a serial line,
// or to a port another opener holds: Open fails as before, and the link takes
// the port once it is there.
TEST(ComPortReconnect, APortThatFailedToOpenAtStartIsTakenWhenItIsThere)
{
    struct Case {
        const char* what;
        TComErrorMessage message;
        int code;
    };
    for (const Case& c :
         {Case{"absent", CError_OpenFailed, 2}, Case{"not a serial line", CError_OpenFailed, 1},
          Case{"held by another opener", CError_OpenFailed, 5}}) {
        SCOPED_TRACE(c.what);
        DeviceName name;
        DeviceSim sim(Silent());
        std::unique_ptr<TComPort> holder;
        if (c.code == 1)
            name.PointAt(name.PlainFile());
        if (c.code == 5) {
            name.PointAt(sim.SlavePath());
            holder = std::make_unique<TComPort>();
            holder->Port = sim.SlavePath();
            holder->Open();
        }
        NamedLink link(name.Path());
        const EComPort e = ExpectComError([&] { link.port.Open(); }, c.message);
        EXPECT_EQ(e.WinCode(), c.code) << e.what();
        EXPECT_FALSE(link.port.Connected());
        EXPECT_EQ(ExpectComError([&] { link.port.SendBytes({0x02}); }, CError_WriteFailed).WinCode(), 6);
        EXPECT_NO_THROW(link.port.Open()); // already trying

        if (holder)
            holder->Close();
        else
            name.PointAt(sim.SlavePath());
        ASSERT_TRUE(link.ui.RunUntil([&] { return link.returns == 1; }, 10s));
        EXPECT_EQ(sim.ReceivedCount(), 0u);
        EXPECT_TRUE(link.Talks(sim, 0x44));
        EXPECT_EQ(link.errors, std::vector<std::string>{});
    }
}

// A name that comes before its device takes an open (a USB adapter's node, its
// tty not ready yet: here a pseudo-terminal whose device end is still locked) is
// tried again soon after the announcement, not only at the steady cadence.
TEST(ComPortReconnect, AnAnnouncedDeviceNotReadyYetIsTriedAgainSoon)
{
    DeviceName name;
    NamedLink link(name.Path());
    link.port.ReopenIntervalMs = 5000; // a steady try would come too late for the wait below
    ExpectComError([&] { link.port.Open(); }, CError_OpenFailed);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_NE(::ptsname(master), nullptr);
    const std::string device = ::ptsname(master);
    // Announced, but opening it fails until it is unlocked. The link may not watch
    // the folder yet when the name first comes: it is made again until a try shows.
    const auto tried = [&] {
        std::lock_guard lock(link.tracesLock);
        return std::any_of(link.traces.begin(), link.traces.end(),
                           [](const TLinkTrace& t) { return t.kind == TLinkTrace::Attempt; });
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (tried())
                return true;
            name.PointAt(device);
            return false;
        },
        3s, 100ms))
        << "the announcement brought no try";
    ASSERT_EQ(::unlockpt(master), 0);
    EXPECT_TRUE(link.ui.RunUntil([&] { return link.returns == 1; }, 3s))
        << "not tried again before the interval";
    link.port.Close();
    ::close(master);
}

// Close while the port is being tried, and while a port that came back waits
// to be taken: prompt, no OnReconnect, and the port is left free for others.
TEST(ComPortReconnect, CloseWhileReopeningIsPromptAndLeavesThePortFree)
{
    DeviceName name;
    DeviceSim sim(Silent());
    const int descriptors = OpenDescriptors();
    const int threads = Threads();
    {
        NamedLink link(name.Path());
        link.port.ReopenIntervalMs = 5; // tries all the time
        EXPECT_THROW(link.port.Open(), EComPort);
        link.ui.RunUntil([] { return false; }, 100ms);
        Watchdog watchdog(5s, "Close while trying to open");
        link.port.Close();
    }
    {
        NamedLink link(name.Path());
        EXPECT_THROW(link.port.Open(), EComPort);
        name.PointAt(sim.SlavePath());
        ASSERT_TRUE(link.ui.WaitForWake(10s)); // the port is open and waits to be taken
        {
            Watchdog watchdog(5s, "Close while a port waits to be taken");
            link.port.Close();
        }
        link.port.ProcessHandOvers();
        EXPECT_EQ(link.returns, 0);
        EXPECT_FALSE(link.port.Connected());
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(WaitUntil([&] { return Threads() == threads; }));
    TComPort other;
    other.Port = sim.SlavePath();
    EXPECT_NO_THROW(other.Open());
}

TEST(ComPortReconnect, HundredPullOutAndReturnCyclesLeakNothing)
{
    DeviceName name;
    auto sim = std::make_unique<DeviceSim>(Silent());
    name.PointAt(sim->SlavePath());
    NamedLink link(name.Path());
    link.port.Open();
    ASSERT_TRUE(link.Talks(*sim, 1));
    name.Dangle();
    sim->HangUp();
    ASSERT_TRUE(link.ui.RunUntil([&] { return link.errors.size() == 1; }));
    sim = std::make_unique<DeviceSim>(Silent());
    name.PointAt(sim->SlavePath());
    ASSERT_TRUE(link.ui.RunUntil([&] { return link.returns == 1; }));
    const int descriptors = OpenDescriptors();
    const int threads = Threads();

    for (int cycle = 2; cycle <= 100; ++cycle) {
        name.Dangle();
        sim->HangUp();
        ASSERT_TRUE(link.ui.RunUntil([&] { return link.errors.size() == static_cast<std::size_t>(cycle); }))
            << "cycle " << cycle;
        sim = std::make_unique<DeviceSim>(Silent());
        name.PointAt(sim->SlavePath());
        ASSERT_TRUE(link.ui.RunUntil([&] { return link.returns == cycle; })) << "cycle " << cycle;
    }
    EXPECT_TRUE(link.Talks(*sim, 2));
    EXPECT_EQ(link.errors.size(), 100u);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(Threads(), threads);
}
