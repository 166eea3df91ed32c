// The serial link on pseudo-terminals, where it is tied to POSIX: messages from
// errno, port names, the termios settings it leaves and refuses, exclusive mode.
#include "ComPort.h"
#include "LinkTestSupport.h"
#include "Serial.h"
#include "WinErrorCodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace zentrik;
using namespace zentrik::test;

namespace
{

// The settings the link must leave on the line: raw 9600 8N1, no flow control,
// non-blocking reads.
void ExpectIntendedLine(const termios& t)
{
    EXPECT_EQ(t.c_iflag, 0u) << std::oct << t.c_iflag;
    EXPECT_EQ(t.c_oflag, 0u) << std::oct << t.c_oflag;
    EXPECT_EQ(t.c_lflag, 0u) << std::oct << t.c_lflag;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), 0u) << std::oct << t.c_cflag;
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

} // namespace

TEST(ComError, TextIsTheMessageWithTheWin32Code)
{
    const struct {
        TComErrorMessage code;
        const char* text;
    } cases[] = {
        {CError_OpenFailed, "Unable to open com port (win error code: 2)"},
        {CError_WriteFailed, "WriteFile function failed (win error code: 2)"},
        {CError_ReadFailed, "ReadFile function failed (win error code: 2)"},
        {CError_PurgeFailed, "PurgeComm function failed (win error code: 2)"},
        {CError_SetStateFailed, "SetCommState function failed (win error code: 2)"},
        {CError_TimeoutsFailed, "SetCommTimeouts failed (win error code: 2)"},
        {CError_SetupComFailed, "SetupComm function failed (win error code: 2)"},
        {CError_ClearComFailed, "ClearCommError function failed (win error code: 2)"},
        {CError_ModemStatFailed, "GetCommModemStatus function failed (win error code: 2)"},
    };
    for (const auto& c : cases) {
        const EComPort e(c.code, ENOENT);
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.Code(), c.code);
        EXPECT_EQ(e.WinCode(), 2);
    }
}

// The codes that the boxes show are the ones the same failure gives on Windows,
// not errno values (a busy port is 5 there, where errno says 16).
TEST(ComError, SystemErrorsBecomeTheWin32CodesOfTheSameFailure)
{
    const struct {
        int error;
        int win;
    } cases[] = {
        {ENOENT, 2},      // ERROR_FILE_NOT_FOUND: no such port
        {ENODEV, 2},      // a node with no port behind it
        {EACCES, 5},      // ERROR_ACCESS_DENIED: no permission
        {EBUSY, 5},       // ... and a port that another program holds
        {EIO, 5},         // ... and a device that went away
        {EBADF, 6},       // ERROR_INVALID_HANDLE: the port is not open
        {EINVAL, 87},     // ERROR_INVALID_PARAMETER: a setting refused
        {ENOTTY, 1},      // ERROR_INVALID_FUNCTION: not a serial port
        {ETIMEDOUT, 121}, // ERROR_SEM_TIMEOUT: a write the line did not take in time
        {EMFILE, 4},      // ERROR_TOO_MANY_OPEN_FILES
        {EDOM, 31},       // ERROR_GEN_FAILURE: nothing the link expects
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(WinErrorCode(c.error), c.win);
        EXPECT_EQ(EComPort(CError_ReadFailed, c.error).WinCode(), c.win);
    }
    EXPECT_STREQ(EComPort(CError_OpenFailed, EBUSY).what(), "Unable to open com port (win error code: 5)");
}

// A device folder of the test's own, standing for /dev: what the machine's /dev
// holds (an administrator's /dev/com1) plays no part.
class SerialPosix : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(mkdtemp(dir_), nullptr); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Dev() const { return dir_; }

private:
    char dir_[32] = "/tmp/zentrik-devXXXXXX";
};

TEST_F(SerialPosix, PortNamesMapToDevicePaths)
{
    const struct {
        const char* port;
        std::string path;
    } cases[] = {
        {"COM1", Dev() + "/ttyS0"},
        {"COM12", Dev() + "/ttyS11"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"ttyUSB0", Dev() + "/ttyUSB0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial::DevicePath(c.port, Dev()), c.path);
    EXPECT_EQ(serial::DevicePath("ttyUSB0"), "/dev/ttyUSB0");
}

// "COM<n>" is the administrator's /dev/com<n> when it exists, even dangling (the
// adapter unplugged: the open then fails rather than reaching /dev/ttyS<n-1>).
TEST_F(SerialPosix, ComNamesPreferTheSystemWideAlias)
{
    const std::string dev = Dev();
    ASSERT_EQ(symlink("ttyUSB0", (dev + "/com1").c_str()), 0); // dangling
    ASSERT_EQ(symlink("ttyS0", (dev + "/com3").c_str()), 0);
    EXPECT_EQ(serial::DevicePath("COM1", dev), dev + "/com1");
    EXPECT_EQ(serial::DevicePath("COM2", dev), dev + "/ttyS1");
    EXPECT_EQ(serial::DevicePath("COM3", dev), dev + "/com3");
    EXPECT_EQ(serial::DevicePath("/dev/ttyACM0", dev), "/dev/ttyACM0");
}

TEST(ComPortLine, OpenLeavesRaw9600EightNOneWhateverTheLineWasBefore)
{
    // A line left cooked, with software and hardware flow control, translation,
    // signals, two stop bits and another speed. (Pseudo-terminals force CS8 and no parity.)
    termios dirty{};
    dirty.c_iflag = IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT;
    dirty.c_oflag = OPOST | ONLCR;
    dirty.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    dirty.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | CREAD;
    dirty.c_cc[VMIN] = 0;
    dirty.c_cc[VTIME] = 5;
    dirty.c_cc[VINTR] = 3;
    cfsetispeed(&dirty, B1200);
    cfsetospeed(&dirty, B1200);

    for (const bool makeDirty : {false, true}) {
        SCOPED_TRACE(makeDirty ? "dirty line" : "fresh line");
        Pty pty;
        if (makeDirty) {
            ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &dirty), 0);
            termios before{};
            ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);
            ASSERT_TRUE(before.c_iflag & IXON);
            ASSERT_TRUE(before.c_cflag & CRTSCTS);
        }
        TComPort port;
        port.Port = pty.Path();
        port.Open();
        termios after{};
        ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
        ExpectIntendedLine(after);
    }
}

TEST(ComPortSettings, OpenRefusesEveryValueTheLineDoesNotCarryOut)
{
    const struct {
        const char* name;
        std::function<void(TComPort&)> set;
        TComErrorMessage refusal; // 0: opens
    } cases[] = {
        {"parity check with a parity bit",
         [](TComPort& p) {
             p.Parity = {prEven, true, false, 0};
         },
         CError_SetStateFailed},
        {"parity replacement", [](TComPort& p) { p.Parity.Replace = true; }, CError_SetStateFailed},
        {"1.5 stop bits after eight data bits", [](TComPort& p) { p.StopBits = sbOne5StopBits; },
         CError_SetStateFailed},
        {"two stop bits after five data bits",
         [](TComPort& p) {
             p.DataBits = dbFive;
             p.StopBits = sbTwoStopBits;
         },
         CError_SetStateFailed},
        {"DSR flow", [](TComPort& p) { p.FlowControl.OutDSRFlow = true; }, CError_SetStateFailed},
        {"DSR sensitivity", [](TComPort& p) { p.FlowControl.DSRSensitivity = true; }, CError_SetStateFailed},
        {"DTR handshake", [](TComPort& p) { p.FlowControl.ControlDTR = dtrHandshake; },
         CError_SetStateFailed},
        {"RTS toggle", [](TComPort& p) { p.FlowControl.ControlRTS = rtsToggle; }, CError_SetStateFailed},
        {"XON/XOFF in that stops sending", [](TComPort& p) { p.FlowControl.XonXoffIn = true; },
         CError_SetStateFailed},
        {"discarding zero bytes", [](TComPort& p) { p.DiscardNull = true; }, CError_SetStateFailed},
        {"an event character", [](TComPort& p) { p.EventChar = 0x0D; }, CError_SetStateFailed},
        {"a read that waits", [](TComPort& p) { p.Timeouts.ReadTotalConstant = 10; }, CError_TimeoutsFailed},
        {"a negative write time-out", [](TComPort& p) { p.Timeouts.WriteTotalConstant = -1; },
         CError_TimeoutsFailed},
        {"an empty input queue", [](TComPort& p) { p.Buffer.InputSize = 0; }, CError_SetupComFailed},
        // Values with nothing to carry out open.
        {"parity check without parity", [](TComPort& p) { p.Parity.Check = true; }, {}},
        {"a replacement character unused", [](TComPort& p) { p.Parity.ReplaceChar = 0x3F; }, {}},
        {"XON/XOFF in that goes on sending",
         [](TComPort& p) {
             p.FlowControl.XonXoffIn = true;
             p.FlowControl.TxContinueOnXoff = true;
         },
         {}},
        {"received data only", [](TComPort& p) { p.Events = evRxChar; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        TComPort port;
        port.Port = pty.Path();
        c.set(port);
        const int descriptors = OpenDescriptors();
        if (c.refusal == 0) {
            EXPECT_NO_THROW(port.Open());
            EXPECT_TRUE(port.Connected());
            continue;
        }
        const EComPort e = ExpectComError([&] { port.Open(); }, c.refusal);
        EXPECT_EQ(e.WinCode(), WinErrorCode(serial::InvalidSetting));
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

TEST(ComPortSettings, EachBaudRateOpensAtItsSpeedOrIsRefused)
{
    const struct {
        TBaudRate rate;
        speed_t speed; // B0: refused
    } cases[] = {{br110, B110},   {br300, B300},     {br600, B600},      {br1200, B1200},   {br2400, B2400},
                 {br4800, B4800}, {br9600, B9600},   {br14400, B0},      {br19200, B19200}, {br38400, B38400},
                 {br56000, B0},   {br57600, B57600}, {br115200, B115200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Pty pty;
        TComPort port;
        port.Port = pty.Path();
        port.BaudRate = c.rate;
        if (c.speed == B0) {
            ExpectComError([&] { port.Open(); }, CError_SetStateFailed);
            EXPECT_FALSE(port.Connected());
            continue;
        }
        port.Open();
        termios t{};
        ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
    }
}

// Beyond the refusal that every system makes (test_comport_link.cpp): the link
// holds the terminal in exclusive mode, which outlives a descriptor, so Close
// clears it for the next user.
TEST(ComPortOpen, ExclusiveModeIsSetWhileOpenAndClearedAtClose)
{
    Pty pty;
    TComPort first;
    first.Port = pty.Path();
    first.Open();
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    // Root passes TIOCEXCL; the lock still refuses, even within one process.
    TComPort second;
    second.Port = pty.Path();
    ExpectComError([&] { second.Open(); }, CError_OpenFailed);
    EXPECT_EQ(first.SendBytes({0x85}), 1);
    EXPECT_EQ(pty.ReadMaster(1, 10s), ByteString{0x85});

    first.Close();
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_NO_THROW(second.Open());
    EXPECT_TRUE(second.Connected());
}

// Another program holds the port with TIOCEXCL alone (no lock). Root's open
// passes that flag, so the link looks for it: the port is refused with the open
// failure and left exactly as it was, its settings, its queues both ways and
// the device having seen nothing.
TEST(ComPortOpen, PortHeldExclusivelyByAnotherProgramIsRefusedAndLeftAsItWas)
{
    Pty pty;
    // The holder's line: raw at 19200 baud, so that the link's settings would show.
    termios before{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);
    cfmakeraw(&before);
    cfsetspeed(&before, B19200);
    ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);
    ASSERT_EQ(ioctl(pty.Slave(), TIOCEXCL), 0);
    ASSERT_EQ(write(pty.Master(), "in", 2), 2); // waiting for the holder
    ASSERT_EQ(write(pty.Slave(), "out", 3), 3); // waiting for the device
    int waiting = 0;
    // The kernel hands written bytes on to the far end a moment later.
    ASSERT_TRUE(WaitUntil([&] { return ioctl(pty.Slave(), FIONREAD, &waiting) == 0 && waiting == 2; }));
    const int descriptors = OpenDescriptors();

    TComPort port;
    port.Port = pty.Path();
    ExpectComError([&] { port.Open(); }, CError_OpenFailed);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(OpenDescriptors(), descriptors);

    termios after{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B19200));
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ASSERT_EQ(ioctl(pty.Slave(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 2);
    EXPECT_EQ(pty.ReadMaster(3, 10s), (ByteString{'o', 'u', 't'}));
    ASSERT_EQ(ioctl(pty.Master(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0) << "the device was sent something";
}
