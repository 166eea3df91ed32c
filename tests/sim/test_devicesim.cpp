// The simulated device, driven through a plain terminal descriptor.
#include "DeviceSim.h"
#include "Pty.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// With a history, the device keeps only the latest bytes it received and sent; the
// counts go on counting every byte, and the indices stay those of the whole run.
TEST(DeviceSim, KeepsTheLatestBytesOfItsHistory)
{
    DeviceSimOptions options;
    options.history = 3;
    DeviceSim sim(options);
    Client client(sim.SlavePath());
    client.Write({17, 18, 19, 20, 21});
    ASSERT_TRUE(sim.WaitForReceived(5, 10s));
    EXPECT_EQ(sim.ReceivedCount(), 5u);
    const auto kept = sim.Received();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].value, 19);
    EXPECT_EQ(kept[2].value, 21);
    const ReceivedRun fromOldest = sim.ReceivedSince(1);
    EXPECT_EQ(fromOldest.first, 2u);
    EXPECT_EQ(fromOldest.bytes.size(), 3u);
    const ReceivedRun fromLast = sim.ReceivedSince(4);
    EXPECT_EQ(fromLast.first, 4u);
    ASSERT_EQ(fromLast.bytes.size(), 1u);
    EXPECT_EQ(fromLast.bytes[0].value, 21);
    EXPECT_TRUE(sim.ReceivedSince(5).bytes.empty());

    sim.Send({1, 2, 3, 4});
    ASSERT_TRUE(sim.WaitForSent(4, 10s));
    EXPECT_EQ(sim.SentCount(), 4u);
    EXPECT_EQ(sim.SentBytes(), (Bytes{2, 3, 4}));
    EXPECT_EQ(sim.SentBytes(3), (Bytes{4}));
}

namespace
{

// zentrik-device-sim with the given options, its standard output on a pipe and its
// input at end of file.
class SimProgram
{
public:
    explicit SimProgram(std::vector<std::string> options)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        options.insert(options.begin(), ZENTRIK_DEVICE_SIM);
        std::vector<char*> argv;
        for (std::string& option : options)
            argv.push_back(option.data());
        argv.push_back(nullptr);
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (error != 0)
            throw std::runtime_error("cannot start " ZENTRIK_DEVICE_SIM);
    }
    ~SimProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    pid_t Pid() const { return pid_; }
    int Output() const { return out_; }

    // The next line of output without its end, or what came of it within 30 s.
    std::string ReadLine()
    {
        std::string line;
        char c;
        pollfd p{out_, POLLIN, 0};
        while (::poll(&p, 1, 30000) > 0 && ::read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    // Sends SIGTERM and waits up to 30 s for the end: the wait status, or nothing.
    std::optional<int> Stop()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended =
            zentrik::test::WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 30s, 10ms);
        if (!ended)
            return std::nullopt;
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// The resident set of a process in KiB, from /proc/PID/status.
long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value)
            return value;
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}

} // namespace

TEST(DeviceSimProgram, PrintsItsDeviceAnswersAndStopsOnSigterm)
{
    SimProgram program({});
    const std::string path = program.ReadLine();
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    {
        Client client(path);
        client.Write({250, 2});
        const Bytes reply = client.Read(1, 10s);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_GE(reply[0], 254);
    }
    const auto status = program.Stop();
    ASSERT_TRUE(status) << "the program did not stop on SIGTERM";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// With --log, every byte received is accounted for in the log, as a line of its own
// or counted among those the log fell behind on, and the program's memory does not
// grow with what it has received: megabytes through the line leave its resident set
// within a few MiB of where it started.
TEST(DeviceSimProgram, LogAccountsForEveryByteInBoundedMemory)
{
    SimProgram program({"--log"});
    const std::string path = program.ReadLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    const int line = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    termios t{};
    ::tcgetattr(line, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(line, TCSANOW, &t);

    // The log, read as it comes: bytes logged one a line, and those counted as not
    // logged. It ends when the program does.
    std::atomic<std::size_t> logged{0}, notLogged{0};
    std::thread reader([&, out = ::fdopen(::dup(program.Output()), "r")] {
        char text[256];
        while (out && std::fgets(text, sizeof text, out)) {
            std::size_t n = 0;
            if (std::strstr(text, " rx 0x"))
                ++logged;
            else if (std::sscanf(text, "%zu bytes received and not logged", &n) == 1)
                notLogged += n;
        }
        if (out)
            std::fclose(out);
    });
    const auto accountedFor = [&](std::size_t count) {
        return zentrik::test::WaitUntil([&] { return logged + notLogged >= count; }, 60s);
    };

    const Bytes block(64 * 1024, 17);
    std::size_t written = 0;
    if (::write(line, block.data(), 1000) == 1000)
        written = 1000;
    EXPECT_TRUE(accountedFor(written));
    [[maybe_unused]] const long before = ResidentKiB(program.Pid());
    while (written < 8 * 1024 * 1024 && ::write(line, block.data(), block.size()) == ssize_t(block.size()))
        written += block.size();
    EXPECT_TRUE(accountedFor(written))
        << logged << " logged and " << notLogged << " not logged of " << written;
    EXPECT_EQ(logged + notLogged, written);
    EXPECT_GT(logged, 1000u);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: the resident set says
    // nothing of the program's own there.
    const long after = ResidentKiB(program.Pid());
    EXPECT_LT(after - before, 16 * 1024)
        << "resident set " << before << " KiB before, " << after << " KiB after";
#endif

    ::close(line);
    const bool stopped = program.Stop().has_value();
    EXPECT_TRUE(stopped);
    if (!stopped)
        ::kill(program.Pid(), SIGKILL); // ends the log, so that the reader ends
    reader.join();
}
