// System calls on the port that fail once or for good, injected by strace: each
// test makes the device's end, then runs itself again as a child under strace,
// which fails the chosen call on the pseudo-terminal while the child drives the
// link. The child finds the port and the device's end in its environment.
#include "ComPort.h"
#include "LinkTestSupport.h"
#include "Pty.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zentrik;
using namespace zentrik::test;

namespace
{

const char* ChildPort()
{
    return std::getenv("ZENTRIK_FAULT_PORT");
}

// The device's end, open in the child as in the parent.
int ChildMaster()
{
    return std::atoi(std::getenv("ZENTRIK_FAULT_MASTER"));
}

bool HaveStrace()
{
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

struct ChildRun {
    int status = -1;
    std::string injected; // strace's lines for the calls it failed
};

// Runs the current test again under strace, failing `inject` (strace's
// SYSCALL:error=ERRNO:when=N) on the pseudo-terminal only.
ChildRun RunUnderFault(const Pty& pty, const std::string& inject)
{
    const std::string test =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "." +
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    char self[4096] = {};
    EXPECT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    char log[] = "/tmp/zentrik-fault.XXXXXX";
    const int logFd = mkstemp(log);
    close(logFd);
    // LeakSanitizer cannot run under a tracer; the rest of the sanitizers can.
    const std::string command = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ZENTRIK_FAULT_PORT='" +
                                pty.Path() + "' ZENTRIK_FAULT_MASTER=" + std::to_string(pty.Master()) +
                                " strace -f -qq -o " + log + " -P '" + pty.Path() + "' -e inject=" + inject +
                                " '" + self + "' --gtest_filter=" + test;
    ChildRun run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("(INJECTED)") != std::string::npos)
            run.injected += line + "\n";
    unlink(log);
    return run;
}

} // namespace

// A signal that cuts an open, the line settings or the first flush short does
// not fail the open: the call is made again.
TEST(ComPortFaults, CallsCutShortBySignalsAreMadeAgain)
{
    if (const char* port = ChildPort()) {
        Link link(port);
        EXPECT_NO_THROW(link.port.Open());
        EXPECT_TRUE(link.port.Connected());
        return;
    }
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace";
    // The ioctls of an open: TIOCGEXCL, TIOCMBIC, TIOCEXCL, then tcsetattr's
    // TCGETS and TCSETS (4, 5), ... TCFLSH (9).
    const struct {
        const char* inject;
        const char* call;
    } cases[] = {{"openat:error=EINTR:when=1", "openat"},
                 {"ioctl:error=EINTR:when=5", "TCSETS"},
                 {"ioctl:error=EINTR:when=9", "TCFLSH"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inject);
        Pty pty;
        const ChildRun run = RunUnderFault(pty, c.inject);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.injected.find(c.call), std::string::npos) << run.injected;
    }
}

// The periodic poll never waits for room; a write refused once for want of it,
// with room there again at once, still goes out rather than failing as a time-out.
TEST(ComPortFaults, APollByteTheLineRefusesOnceIsWrittenAtOnce)
{
    if (const char* port = ChildPort()) {
        Link link(port);
        link.port.Open();
        EXPECT_EQ(link.port.TrySendBytes({0x02}), 1);
        // Read here: Close empties both queues, the device's input included.
        EXPECT_EQ(ReadWithin(ChildMaster(), 1, 10s), ByteString{0x02});
        return;
    }
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace";
    Pty pty;
    const ChildRun run = RunUnderFault(pty, "write:error=EAGAIN:when=1");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.injected.find("write"), std::string::npos) << run.injected;
}

// A wait for line events that fails by itself (out of memory) is reported once
// as a read failure with its code, and is no hang-up: bytes that arrive are
// still taken, and Close gives the port back with its exclusive flag cleared.
TEST(ComPortFaults, AFailedWaitIsReportedAndReceptionGoesOn)
{
    if (const char* port = ChildPort()) {
        Link link(port);
        std::vector<std::string> errors;
        link.port.OnError = [&](const std::exception& e) { errors.push_back(e.what()); };
        ByteString received;
        link.port.OnRxChar = [&](TComPort& p, int) {
            const ByteString b = p.ReadBytes(1);
            received.insert(received.end(), b.begin(), b.end());
        };
        link.port.Open();
        const std::uint8_t byte = 0x41;
        ASSERT_EQ(write(ChildMaster(), &byte, 1), 1);
        EXPECT_TRUE(link.ui.RunUntil([&] { return !errors.empty() && !received.empty(); }, 20s));
        EXPECT_EQ(errors, std::vector<std::string>{EComPort(CError_ReadFailed, ENOMEM).what()});
        EXPECT_EQ(received, ByteString{0x41});
        link.port.Close();
        return;
    }
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace";
    Pty pty;
    const ChildRun run = RunUnderFault(pty, "poll:error=ENOMEM:when=1");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.injected.find("poll"), std::string::npos) << run.injected;
    int exclusive = -1;
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the port's exclusive flag was left set";
}

// Reads that keep failing are reported, and tried again after a pause rather
// than handed over again at once (the byte is still waiting, so the line stays
// readable): the processor is not spent on them.
TEST(ComPortFaults, ReadsThatKeepFailingAreNotRetriedAtFullSpeed)
{
    if (const char* port = ChildPort()) {
        Link link(port);
        int errors = 0;
        link.port.OnError = [&](const std::exception&) { ++errors; };
        link.port.OnRxChar = [&](TComPort& p, int) { (void)p.ReadBytes(1); };
        link.port.Open();
        const std::uint8_t byte = 0x41;
        ASSERT_EQ(write(ChildMaster(), &byte, 1), 1);
        link.ui.RunUntil([] { return false; }, 1s);
        EXPECT_GE(errors, 1);
        // A pause of 20 ms between tries makes at most 50 in the second.
        EXPECT_LE(errors, 60);
        return;
    }
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace";
    Pty pty;
    const ChildRun run = RunUnderFault(pty, "read:error=EIO:when=1+");
    EXPECT_EQ(run.status, 0);
}
