// The simulated device, driven through a plain terminal descriptor.
#include "DeviceSim.h"
#include "Pty.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace zentrik::sim;

namespace
{

// The device's line as a raw, non-blocking terminal.
class Client
{
public:
    explicit Client(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Write(const Bytes& bytes)
    {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Up to count bytes, or what came before the timeout.
    Bytes Read(std::size_t count, std::chrono::milliseconds timeout)
    {
        return zentrik::test::ReadWithin(fd_, count, timeout);
    }

private:
    int fd_;
};

} // namespace

TEST(DeviceSim, ReadingsFollowTheLastBrightnessCommand)
{
    EXPECT_EQ(DeviceSim::ReadingFor(17), 0);
    EXPECT_EQ(DeviceSim::ReadingFor(250), 255);
    for (int command = 18; command <= 250; ++command)
        EXPECT_GE(DeviceSim::ReadingFor(command), DeviceSim::ReadingFor(command - 1));

    DeviceSim sim;
    Client client(sim.SlavePath());
    for (int command : {133, 250, 17, 60}) {
        SCOPED_TRACE(command);
        client.Write({static_cast<std::uint8_t>(command), 2});
        const Bytes reply = client.Read(1, 10s);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_NEAR(reply[0], DeviceSim::ReadingFor(command), 1);
        EXPECT_EQ(sim.Brightness(), command);
    }
    const auto received = sim.Received();
    ASSERT_EQ(received.size(), 8u);
    EXPECT_EQ(received[0].value, 133);
    EXPECT_EQ(received[1].value, 2);
    EXPECT_LE(received[0].at, received[1].at);
}

// The ramp answers every poll with a new reading, whatever the brightness,
// through all 256 values and round again; switched off, readings follow the
// brightness again.
TEST(DeviceSim, RampGivesANewReadingOnEveryPoll)
{
    DeviceSimOptions options;
    options.ramp = true;
    DeviceSim sim(options);
    Client client(sim.SlavePath());
    client.Write({133});
    for (int poll = 0; poll < 258; ++poll) {
        client.Write({2});
        const Bytes reply = client.Read(1, 10s);
        ASSERT_EQ(reply.size(), 1u);
        ASSERT_EQ(reply[0], poll % 256) << "poll " << poll;
    }
    sim.SetRamp(false);
    client.Write({2});
    const Bytes reply = client.Read(1, 10s);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_NEAR(reply[0], DeviceSim::ReadingFor(133), 1);
}

TEST(DeviceSim, SilenceAndReplyDelay)
{
    DeviceSimOptions options;
    options.silent = true;
    DeviceSim sim(options);
    Client client(sim.SlavePath());

    client.Write({2});
    ASSERT_TRUE(sim.WaitForReceived(1, 10s));
    EXPECT_EQ(sim.SentCount(), 0u);

    sim.SetSilent(false);
    sim.SetDelay(300ms);
    client.Write({2});
    ASSERT_TRUE(sim.WaitForReceived(2, 10s));
    const Bytes reply = client.Read(1, 10s);
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_GE(answered - sim.Received().at(1).at, 300ms);
}

TEST(DeviceSim, SendFloodAndHangUp)
{
    DeviceSim sim;
    Client client(sim.SlavePath());
    sim.Send({0x11, 0x13, 0x00});
    EXPECT_EQ(client.Read(3, 10s), (Bytes{0x11, 0x13, 0x00}));

    // A flood asked for while one is going (more than the line holds) adds to it.
    sim.Flood(10000, 1);
    sim.Flood(2000, 2);
    EXPECT_EQ(client.Read(12000, 30s).size(), 12000u);
    EXPECT_TRUE(sim.WaitForSent(12003, 10s));

    sim.HangUp();
    EXPECT_TRUE(sim.HungUp());
    pollfd p{::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0, 0};
    EXPECT_LT(p.fd, 0) << "the device path outlived the hang-up";
    if (p.fd >= 0)
        ::close(p.fd);
    EXPECT_THROW(sim.SlaveSettings(), std::system_error);
}

TEST(DeviceSim, LogsWhatItSentAndCountsWhatIsPendingOrUnread)
{
    DeviceSimOptions options;
    options.replyDelay = 300ms;
    DeviceSim sim(options);
    Client client(sim.SlavePath());

    client.Write({250, 2});
    ASSERT_TRUE(sim.WaitForReceived(2, 10s));
    EXPECT_EQ(sim.Pending(), 1u); // the answer is not due yet
    EXPECT_EQ(sim.SentBytes(), Bytes());
    ASSERT_TRUE(sim.WaitForSent(1, 10s));
    EXPECT_EQ(sim.Pending(), 0u);

    sim.Send({0x00, 0xff, 0x11});
    ASSERT_TRUE(sim.WaitForSent(4, 10s));
    const Bytes sent = sim.SentBytes();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NEAR(sent[0], 255, 1);
    EXPECT_EQ(sim.SentBytes(1), (Bytes{0x00, 0xff, 0x11}));
    EXPECT_EQ(sim.SentBytes(4), Bytes());
    EXPECT_EQ(sim.Received(1).size(), 1u);
    EXPECT_EQ(sim.Received(1).at(0).value, 2);
    EXPECT_TRUE(sim.Received(5).empty());

    // Counted once the terminal has queued them; gone once read.
    zentrik::test::WaitUntil([&] { return sim.Unread() >= 4; });
    EXPECT_EQ(sim.Unread(), 4u);
    EXPECT_EQ(client.Read(4, 10s), sent);
    EXPECT_EQ(sim.Unread(), 0u);

    sim.HangUp();
    EXPECT_EQ(sim.Unread(), 0u);
    EXPECT_EQ(sim.SentBytes(), sent);
}

TEST(DeviceSimProgram, PrintsItsDeviceAnswersAndStopsOnSigterm)
{
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char program[] = ZENTRIK_DEVICE_SIM;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0 && ::read(out[0], &c, 1) == 1)
        line += c;
    ASSERT_FALSE(line.empty());
    line.pop_back();
    EXPECT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
    {
        Client client(line);
        client.Write({250, 2});
        const Bytes reply = client.Read(1, 10s);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_GE(reply[0], 254);
    }

    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the program did not stop on SIGTERM";
        }
        ::poll(nullptr, 0, 10);
    }
    ::close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
