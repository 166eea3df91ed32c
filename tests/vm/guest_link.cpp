// Runs inside the test guest, as root, against the real 8250 driver: the guest's
// ttyS1 is a 16550 at 0x2f8 (with /dev/com1 linked to it) whose far end is the
// host, which echoes every byte; a pci-serial card is the device to unplug.
// The host reads the modem control register through QEMU's monitor on request.
#include "ComPort.h"
#include "GuestSide.h"
#include "LinkTestSupport.h"
#include "Serial.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace zentrik;
using namespace zentrik::test;
using namespace std::chrono_literals;

namespace
{

constexpr int Dtr = 0x01, Rts = 0x02; // modem control register bits

// COM2's modem control register, as the host reads it through QEMU's monitor.
int HostMcr(const std::string& moment)
{
    const int mcr = vm::AskHost(vm::Com2Base, "mcr 0x2fc " + moment);
    EXPECT_GE(mcr, 0) << "no answer from the host";
    return mcr;
}

// The descriptor through which this process holds the device (the link's own).
int HeldDescriptor(const std::string& device)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == device)
            return std::stoi(entry.path().filename());
    }
    return -1;
}

std::string PciCard()
{
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path() / "device", error).string();
        if (entry.path().filename().string().rfind("ttyS", 0) == 0 &&
            target.find("/0000:") != std::string::npos)
            return "/dev/" + entry.path().filename().string();
    }
    return {};
}

} // namespace

// "COM1" is the administrator's /dev/com1 (here the second UART), and the line is
// 9600 8N1, no flow control, DTR and RTS off, as the driver reads it back.
TEST(RealUart, OpenGivesTheLineSettingsWithDtrAndRtsOff)
{
    ASSERT_EQ(serial::DevicePath("COM1"), "/dev/com1");
    EXPECT_EQ(HostMcr("before the first open") & (Dtr | Rts), 0);
    Link link("COM1");
    link.port.Open();
    const int fd = HeldDescriptor("/dev/ttyS1");
    ASSERT_GE(fd, 0);

    int lines = -1;
    ASSERT_EQ(ioctl(fd, TIOCMGET, &lines), 0);
    EXPECT_EQ(lines & (TIOCM_DTR | TIOCM_RTS), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), 0u);
    int exclusive = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    std::printf("termios: ispeed B9600=%d ospeed=%d cflag=0%o iflag=0%o TIOCMGET=0x%x\n",
                cfgetispeed(&t) == B9600, cfgetospeed(&t) == B9600, t.c_cflag, t.c_iflag, lines);
    EXPECT_EQ(HostMcr("after Open") & (Dtr | Rts), 0);
}

// Every byte value, XON and XOFF among them, out and back through the host's echo.
TEST(RealUart, AllByteValuesPassBothWaysInOrder)
{
    Link link("COM1");
    ByteString received;
    link.port.OnRxChar = [&](TComPort& port, int count) {
        const ByteString bytes = port.ReadBytes(count);
        received.insert(received.end(), bytes.begin(), bytes.end());
    };
    link.port.Open();
    ByteString all(256);
    std::iota(all.begin(), all.end(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.port.SendBytes(all), 256);
    EXPECT_EQ(HostMcr("while sending") & (Dtr | Rts), 0);
    ASSERT_TRUE(link.ui.RunUntil([&] { return received.size() >= all.size(); }, 30s))
        << received.size() << " bytes came back";
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(received, all);
    std::printf("256 bytes out and back in %.3f s\n", took);
    EXPECT_EQ(HostMcr("after the exchange") & (Dtr | Rts), 0);
}

// A second opener is refused while the port is held, and the refused open leaves
// the line exactly as it was, whoever holds it: open() itself would raise DTR
// and RTS, so the holder must be found before it.
TEST(RealUart, AHeldPortIsRefusedAndItsLinesStayAsTheyWere)
{
    {
        TComPort first;
        first.Port = "COM1";
        first.Open();
        const int fd = HeldDescriptor("/dev/ttyS1");
        const int before = HostMcr("held by a link");
        TComPort second;
        second.Port = "COM2"; // no /dev/com2: /dev/ttyS1, the same port
        EXPECT_EQ(ExpectComError([&] { second.Open(); }, CError_OpenFailed).WinCode(), 5);
        int lines = -1;
        ASSERT_EQ(ioctl(fd, TIOCMGET, &lines), 0);
        EXPECT_EQ(lines & (TIOCM_DTR | TIOCM_RTS), 0);
        EXPECT_EQ(HostMcr("after a refused second open"), before);
    }

    // Another program holds it with DTR on and RTS off, without any lock.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_NONBLOCK);
        const int rts = TIOCM_RTS, dtr = TIOCM_DTR;
        const bool ok = fd >= 0 && ioctl(fd, TIOCMBIC, &rts) == 0 && ioctl(fd, TIOCMBIS, &dtr) == 0;
        char c = ok ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const int held = HostMcr("held by another program");
    EXPECT_EQ(held & (Dtr | Rts), Dtr);
    TComPort link;
    link.Port = "COM1";
    EXPECT_EQ(ExpectComError([&] { link.Open(); }, CError_OpenFailed).WinCode(), 5);
    EXPECT_EQ(HostMcr("after the refused open"), held);
    (void)!write(done[1], &c, 1);
    int status = 0;
    waitpid(holder, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

// An ordinary user's open of a port that root's link holds is refused as well,
// with the lines untouched.
TEST(RealUart, AUsersOpenOfAHeldPortIsRefusedWithTheLinesUntouched)
{
    ASSERT_EQ(chmod("/dev/ttyS1", 0666), 0); // no udev here: the node is root's alone
    TComPort first;
    first.Port = "COM1";
    first.Open();
    const int before = HostMcr("held by root's link");
    const pid_t user = fork();
    if (user == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        TComPort second;
        second.Port = "COM1";
        try {
            second.Open();
        } catch (const EComPort& e) {
            _exit(e.WinCode() == 5 ? 0 : 2);
        }
        _exit(1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(user, &status, 0), user);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(HostMcr("after a user's refused open"), before);
}

// After Close the port is free again, and the next opener finds DTR and RTS off.
TEST(RealUart, AfterCloseTheNextOpenerGetsThePort)
{
    TComPort first;
    first.Port = "COM1";
    first.Open();
    first.Close();
    EXPECT_EQ(HostMcr("after Close") & (Dtr | Rts), 0);
    TComPort next;
    next.Port = "COM1";
    ASSERT_NO_THROW(next.Open());
    const int fd = HeldDescriptor("/dev/ttyS1");
    int lines = -1;
    ASSERT_EQ(ioctl(fd, TIOCMGET, &lines), 0);
    EXPECT_EQ(lines & (TIOCM_DTR | TIOCM_RTS), 0);
    EXPECT_EQ(HostMcr("after the next Open") & (Dtr | Rts), 0);
}

// ttyS0 has a node but no UART behind it in this guest: no such port.
TEST(RealUart, ANodeWithoutAUartIsNoSuchPort)
{
    TComPort port;
    port.Port = "/dev/ttyS0";
    EXPECT_STREQ(ExpectComError([&] { port.Open(); }, CError_OpenFailed).what(),
                 "Unable to open com port (win error code: 2)");
}

// The card is removed under the open link: one read failure, then every send
// raises the write error, and Close succeeds.
TEST(RealUart, RemovedCardIsOneReadFailureThenWriteErrors)
{
    const std::string card = PciCard();
    ASSERT_FALSE(card.empty()) << "no pci-serial card";
    Link link(card);
    std::vector<std::string> errors;
    link.port.OnError = [&](const std::exception& e) { errors.push_back(e.what()); };
    link.port.Open();
    EXPECT_EQ(link.port.SendBytes({0x02}), 1);
    EXPECT_EQ(vm::AskHost(vm::Com2Base, "unplug card"), 1);
    ASSERT_TRUE(link.ui.RunUntil([&] { return !errors.empty(); }, 60s)) << "the removal was not reported";
    link.ui.RunUntil([] { return false; }, 1s);
    EXPECT_EQ(errors, std::vector<std::string>{"ReadFile function failed (win error code: 5)"});
    for (int i = 0; i < 2; ++i)
        EXPECT_STREQ(ExpectComError([&] { link.port.SendBytes({0x02}); }, CError_WriteFailed).what(),
                     "WriteFile function failed (win error code: 5)");
    EXPECT_NO_THROW(link.port.Close());
}
