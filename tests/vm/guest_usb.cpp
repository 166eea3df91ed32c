// Runs inside the test guest, as root, against a real USB serial driver:
//   zentrik-vm-guest-usb ftdi|acm
// ftdi: /dev/ttyUSB0, ftdi_sio driving QEMU's emulated FT232 on an xHCI host; the
//   host echoes every byte, reads the adapter's requests from QEMU's trace (this
//   program marks the moments that matter) and pulls the adapter out on request.
// acm: /dev/ttyACM0, cdc-acm on dummy_hcd; the board is the g_serial gadget in
//   this same guest (/dev/ttyGS0, echoing here), usbmon records the class
//   requests, and the gadget leaving the bus is the cable pulled.
// /dev/com1 links to the node, as the shipped udev rule would make it.
#include "ComPort.h"
#include "GuestSide.h"
#include "GuestUsb.h"
#include "LinkTestSupport.h"
#include "Serial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <set>

#include <sys/ioctl.h>
#include <termios.h>

using namespace zentrik;
using namespace zentrik::test;
using namespace std::chrono_literals;

namespace
{

struct Driver {
    bool acm = false;
    std::string node;
    std::unique_ptr<vm::Usbmon> usbmon;   // acm
    std::unique_ptr<vm::GadgetEnd> board; // acm
};
Driver driver;

// A moment the request history is checked at: the host notes it for FTDI, and
// answers once it has, so that no later request can come before the mark.
void Mark(const std::string& name)
{
    if (driver.acm)
        driver.usbmon->Mark(name);
    else if (vm::AskHost(vm::Com1Base, "mark " + name) != 1)
        std::printf("the host did not note the mark %s\n", name.c_str());
}

bool PullOut()
{
    return driver.acm ? vm::PullOutBoard() : vm::AskHost(vm::Com1Base, "unplug") == 1;
}

// The descriptor through which this process holds the device (the link's own).
int HeldDescriptor()
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == driver.node)
            return std::stoi(entry.path().filename());
    }
    return -1;
}

std::set<std::string> ThreadIds()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// Processor time of the given threads of this process, from the scheduler's statistics.
double ThreadCpuSeconds(const std::set<std::string>& ids)
{
    double total = 0;
    for (const std::string& id : ids) {
        std::ifstream in("/proc/self/task/" + id + "/schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            total += static_cast<double>(ns) * 1e-9;
    }
    return total;
}

int ModemLines(int fd)
{
    int lines = -1;
    EXPECT_EQ(ioctl(fd, TIOCMGET, &lines), 0) << std::strerror(errno);
    return lines & (TIOCM_DTR | TIOCM_RTS);
}

} // namespace

// "COM1" is /dev/com1, the adapter's node; the driver reads back 9600 8N1 with no
// flow control and DTR and RTS off, and every byte value passes both ways in order.
TEST(UsbSerial, OpenGivesTheLineAndEveryBytePassesBothWays)
{
    ASSERT_EQ(serial::DevicePath("COM1"), "/dev/com1");
    Link link("COM1");
    ByteString received;
    link.port.OnRxChar = [&](TComPort& port, int count) {
        const ByteString bytes = port.ReadBytes(count);
        received.insert(received.end(), bytes.begin(), bytes.end());
    };
    Mark("before open");
    link.port.Open();
    Mark("opened");
    const int fd = HeldDescriptor();
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), 0u);
    EXPECT_EQ(ModemLines(fd), 0);
    int exclusive = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    ByteString all(256);
    std::iota(all.begin(), all.end(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.port.SendBytes(all), 256);
    ASSERT_TRUE(link.ui.RunUntil([&] { return received.size() >= all.size(); }, 30s))
        << received.size() << " bytes came back";
    EXPECT_EQ(received, all);
    std::printf("256 bytes out and back in %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(ModemLines(fd), 0);
    Mark("exchanged");
    link.port.Close();
    Mark("closed");
}

// A second opener is refused while the link holds the port, and its attempt sends
// the adapter nothing: open() itself would raise DTR and RTS.
TEST(UsbSerial, AHeldPortIsRefusedAndItsLinesStayAsTheyWere)
{
    TComPort first;
    first.Port = "COM1";
    first.Open();
    const int fd = HeldDescriptor();
    ASSERT_GE(fd, 0);
    Mark("held");
    TComPort second;
    second.Port = driver.node;
    EXPECT_EQ(ExpectComError([&] { second.Open(); }, CError_OpenFailed).WinCode(), 5);
    Mark("refused");
    EXPECT_EQ(ModemLines(fd), 0);
}

// The cable is pulled while the link is open and its watcher waits for input:
// one read failure, every later send the write error, Close succeeds, nothing is
// left behind, and the watcher rests rather than polling a hung-up line.
TEST(UsbSerial, PulledOutIsOneReadFailureThenWriteErrors)
{
    const int descriptors = OpenDescriptors(), threads = Threads();
    {
        Link link("COM1");
        std::vector<std::string> errors;
        ByteString received;
        link.port.OnError = [&](const std::exception& e) { errors.push_back(e.what()); };
        link.port.OnRxChar = [&](TComPort& port, int count) {
            const ByteString bytes = port.ReadBytes(count);
            received.insert(received.end(), bytes.begin(), bytes.end());
        };
        const std::set<std::string> before = ThreadIds();
        link.port.Open();
        // The link's own threads and this one, which plays the user-interface thread:
        // the usbmon reader and the board's thread are left out.
        std::set<std::string> linkThreads;
        for (const std::string& id : ThreadIds())
            if (!before.count(id))
                linkThreads.insert(id);
        ASSERT_FALSE(linkThreads.empty()) << "no watching thread";
        linkThreads.insert(std::to_string(::gettid()));
        EXPECT_EQ(link.port.SendBytes({0x55}), 1);
        // The echo read, the watcher waits for input again when the cable goes.
        ASSERT_TRUE(link.ui.RunUntil([&] { return !received.empty(); }, 20s)) << "no echo";
        Mark("pulled");
        const auto pulled = std::chrono::steady_clock::now();
        ASSERT_TRUE(PullOut()) << "the device could not be pulled out";
        ASSERT_TRUE(link.ui.RunUntil([&] { return !errors.empty(); }, 30s))
            << "the pull-out was not reported";
        const double reported =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - pulled).count();
        const double cpu = ThreadCpuSeconds(linkThreads);
        link.ui.RunUntil([] { return false; }, 1s);
        const double spent = ThreadCpuSeconds(linkThreads) - cpu;
        EXPECT_EQ(errors, std::vector<std::string>{"ReadFile function failed (win error code: 5)"});
        EXPECT_LT(spent, 0.1) << "processor time of the link in the second after the failure";
        for (int i = 0; i < 2; ++i)
            EXPECT_STREQ(ExpectComError([&] { link.port.SendBytes({0x02}); }, CError_WriteFailed).what(),
                         "WriteFile function failed (win error code: 5)");
        EXPECT_NO_THROW(link.port.Close());
        const bool gone = vm::WaitForNode(driver.node, false, 10s);
        std::printf("pull-out: reported after %.3f s; %.1f ms of processor time in the next second; "
                    "node %s; %zu error(s): %s\n",
                    reported, spent * 1e3, gone ? "gone" : "still there", errors.size(),
                    errors.empty() ? "" : errors.front().c_str());
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(Threads(), threads);
}

// What the cdc-acm driver sent the board, from usbmon (run for acm only: the host
// reads the FTDI adapter's requests from QEMU's trace).
TEST(UsbSerial, TheBoardWasAskedForTheLineAndNeverForDtrOrRts)
{
    const vm::LineHistory h = driver.usbmon->History();
    std::printf("requests seen by usbmon:\n%s", h.Describe().c_str());
    int raises = 0;
    const double longest = h.LongestRaise(&raises);
    std::printf("DTR/RTS raised %d time(s), the longest for %.3f ms\n", raises, longest * 1e3);
    for (const std::string& fault : h.Faults())
        ADD_FAILURE() << fault;
    EXPECT_FALSE(h.Settings().empty()) << "no SET_LINE_CODING seen";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2 || (std::string(argv[1]) != "ftdi" && std::string(argv[1]) != "acm")) {
        std::printf("usage: zentrik-vm-guest-usb ftdi|acm\n");
        return 1;
    }
    driver.acm = std::string(argv[1]) == "acm";
    driver.node = driver.acm ? "/dev/ttyACM0" : "/dev/ttyUSB0";
    if (!driver.acm)
        GTEST_FLAG_SET(filter, "-UsbSerial.TheBoardWasAskedForTheLineAndNeverForDtrOrRts");
    const auto waiting = std::chrono::steady_clock::now();
    if (!vm::WaitForNode(driver.node, true, 30s)) {
        std::printf("%s did not appear\n", driver.node.c_str());
        return 1;
    }
    std::printf("%s present after %.3f s\n", driver.node.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - waiting).count());
    if (!driver.acm) {
        std::ifstream latency("/sys/bus/usb-serial/devices/ttyUSB0/latency_timer");
        std::string ms;
        std::getline(latency, ms);
        std::printf("the adapter's latency timer: %s ms\n", ms.c_str());
    }
    if (driver.acm) {
        // The driver sets the line coding when it probes the board and after that
        // only when it changes: usbmon must be listening before the board comes.
        driver.usbmon = std::make_unique<vm::Usbmon>();
        if (!driver.usbmon->Ok() || !vm::PlugInBoard()) {
            std::printf("no usbmon, or the board did not come again\n");
            return 1;
        }
        driver.board = std::make_unique<vm::GadgetEnd>([](std::uint8_t b) { return b; });
        if (!driver.board->Ok()) {
            std::printf("no /dev/ttyGS0\n");
            return 1;
        }
    }
    const int status = RUN_ALL_TESTS();
    driver.board.reset();
    driver.usbmon.reset();
    return status;
}
