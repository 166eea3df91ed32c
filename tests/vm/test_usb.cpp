// The serial link and the real program on USB serial drivers in a QEMU guest:
// ftdi_sio on QEMU's emulated FT232 (the host plays the device and reads what the
// adapter was asked for from QEMU's trace), and cdc-acm on dummy_hcd with the
// g_serial gadget playing the board inside the guest. Both are pulled out while
// open.
#include "HostSide.h"
#include "LineRequests.h"
#include "QemuGuest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>

using namespace zentrik::vm;
using namespace std::chrono_literals;

namespace
{

// The xHCI host and the FTDI adapter on it, and a UART with nothing behind it
// whose scratch register carries the host's answers to the guest.
std::vector<std::string> FtdiDevices(const std::string& socket)
{
    return {"-chardev", "null,id=answers",
            "-device",  "isa-serial,index=0,chardev=answers",
            "-device",  "qemu-xhci,id=xhci",
            "-chardev", Chardev("ftdi", socket),
            "-device",  "usb-serial,id=ftdi,chardev=ftdi,bus=xhci.0"};
}

constexpr const char* PlugFtdi =
    R"({"execute":"device_add","arguments":{"driver":"usb-serial","id":"ftdi","chardev":"ftdi","bus":"xhci.0"}})";
constexpr const char* UnplugFtdi = R"({"execute":"device_del","arguments":{"id":"ftdi"}})";

// From the port's open to the first poll, in seconds. Between the two the
// program shows its window on X and, with accessibility on, registers it on
// the bus: 0.7 to 1.9 s in the emulated guest (0.04 to 0.11 s offscreen),
// more on a loaded machine.
constexpr double FirstPollWithin = 5.0;

bool Succeeded(const std::string& reply)
{
    return reply.find("\"return\"") != std::string::npos;
}

// The FTDI adapter's requests, from QEMU's trace of its control transfers.
LineHistory ReadFtdiTrace(const std::string& file)
{
    static const std::regex stamp(R"(@(\d+\.\d+):)");
    static const std::regex control(
        R"(usb_serial_handle_control .*got control 0x([0-9a-f]+), value 0x([0-9a-f]+))");
    static const std::regex baud(R"(usb_serial_set_baud .*baud rate (\d+))");
    static const std::regex data(R"(usb_serial_set_data .*parity (.), data bits (\d+), stop bits (\d+))");
    static const std::regex flow(R"(usb_serial_set_flow_control .*flow control (\d+))");
    static const std::regex unsupported(R"(usb_serial_unsupported_(\w+) .*(bits|parity) (-?\d+))");
    LineHistory h;
    std::ifstream in(file);
    std::string line;
    for (std::smatch m; std::getline(in, line);) {
        LineRequest r;
        r.at = std::regex_search(line, m, stamp) ? std::stod(m[1].str()) : 0;
        r.kind = LineRequest::Settings;
        if (std::regex_search(line, m, control)) {
            // FTDI_SIO_SET_MODEM_CTRL (vendor request 1): the high byte says which
            // lines to set, the low byte their state (bit 0 DTR, bit 1 RTS).
            if (std::stoi(m[1].str(), nullptr, 16) != 0x4001)
                continue;
            const int value = std::stoi(m[2].str(), nullptr, 16);
            r.kind = LineRequest::Lines;
            r.dtr = value & 0x100 ? value & 1 : -1;
            r.rts = value & 0x200 ? (value >> 1) & 1 : -1;
        } else if (std::regex_search(line, m, baud)) {
            r.setting = "baud " + m[1].str();
        } else if (std::regex_search(line, m, data)) {
            r.setting = "data " + m[1].str() + " " + m[2].str() + " " + m[3].str();
        } else if (std::regex_search(line, m, flow)) {
            const int bits = std::stoi(m[1].str());
            r.setting = bits == 0   ? "flow none"
                        : bits == 1 ? "flow rts-cts"
                        : bits == 2 ? "flow dtr-dsr"
                        : bits == 4 ? "flow xon-xoff"
                                    : "flow " + m[1].str();
        } else if (std::regex_search(line, m, unsupported)) {
            r.setting = "data unsupported " + m[1].str() + " " + m[3].str();
        } else {
            continue;
        }
        h.requests.push_back(r);
    }
    return h;
}

void PrintHistory(const LineHistory& h)
{
    std::printf("requests the adapter received:\n%s", h.Describe().c_str());
    int raises = 0;
    const double longest = h.LongestRaise(&raises);
    std::printf("DTR/RTS raised %d time(s), the longest for %.3f ms\n", raises, longest * 1e3);
}

} // namespace

// The link's checks run in the guest (guest_usb.cpp); the host echoes, notes the
// guest's marks, pulls the adapter out on request and reads QEMU's trace.
TEST(UsbSerial, LinkOnTheFtdiDriver)
{
    if (const std::string why = Unavailable(); !why.empty())
        GTEST_FAIL() << why;
    TempDir dir;
    QemuGuest guest(dir.path, ZENTRIK_VM_KERNEL, ZENTRIK_VM_INITRAMFS);
    Device adapter(guest.SocketPath("ftdi"), [](std::uint8_t b) { return b; });
    std::mutex m;
    LineHistory marks;

    GuestConfig config;
    config.exec = ZENTRIK_VM_GUEST_USB;
    config.args = {"ftdi"};
    config.com1 = "ttyUSB0";
    config.modules = "ftdi";
    config.qemuArgs = FtdiDevices(adapter.Path());
    config.traceEvents = {"usb_serial_*"};
    guest.Start(config, [&](const std::string& request) {
        if (request.rfind("mark ", 0) == 0) {
            {
                std::lock_guard lock(m);
                marks.marks[request.substr(5)] = WallSeconds();
            }
            guest.OutByte(0x3ff, 1);
        } else if (request == "unplug") {
            guest.OutByte(0x3ff, Succeeded(guest.Qmp(UnplugFtdi)) ? 1 : 0);
        }
    });
    adapter.Serve();
    const int status = guest.Wait(240s);
    std::printf("boot to /init's first output %.1f s, whole run %.1f s\n", guest.BootSeconds(),
                guest.RunSeconds());
    std::printf("%s", guest.Output().c_str());
    EXPECT_EQ(status, 0);

    LineHistory h = ReadFtdiTrace(guest.TraceFile());
    h.marks = marks.marks;
    PrintHistory(h);
    for (const std::string& fault : h.Faults())
        ADD_FAILURE() << fault;
    EXPECT_FALSE(h.Settings().empty()) << "no line settings in QEMU's trace";
}

// The link's checks, the board and usbmon all run in the guest.
TEST(UsbSerial, LinkOnTheCdcAcmDriver)
{
    if (const std::string why = Unavailable(); !why.empty())
        GTEST_FAIL() << why;
    TempDir dir;
    QemuGuest guest(dir.path, ZENTRIK_VM_KERNEL, ZENTRIK_VM_INITRAMFS);
    GuestConfig config;
    config.exec = ZENTRIK_VM_GUEST_USB;
    config.args = {"acm"};
    config.com1 = "ttyACM0";
    config.modules = "acm";
    guest.Start(config, nullptr);
    const int status = guest.Wait(240s);
    std::printf("boot to /init's first output %.1f s, whole run %.1f s\n", guest.BootSeconds(),
                guest.RunSeconds());
    std::printf("%s", guest.Output().c_str());
    EXPECT_EQ(status, 0);
}

// The real program on the FTDI adapter as "COM1": it polls, the adapter is pulled
// out and put back (guest_usb_panel.cpp); the host answers the polls.
TEST(UsbSerial, ProgramOnTheFtdiAdapter)
{
    if (const std::string why = Unavailable(); !why.empty())
        GTEST_FAIL() << why;
    TempDir dir;
    QemuGuest guest(dir.path, ZENTRIK_VM_KERNEL, ZENTRIK_VM_INITRAMFS);
    std::atomic<int> reading{26}; // the guest changes it to time what the window shows
    Device adapter(guest.SocketPath("ftdi"), [&](std::uint8_t b) { return b == 0x02 ? reading.load() : -1; });
    std::size_t atReplug = 0;
    std::chrono::steady_clock::time_point replugged;
    double replugWall = 0;
    double rate = 0;

    GuestConfig config;
    config.exec = ZENTRIK_VM_GUEST_USB_PANEL;
    config.args = {ZENTRIK_EXE, "ftdi"};
    config.com1 = "ttyUSB0";
    config.modules = "ftdi";
    config.qemuArgs = FtdiDevices(adapter.Path());
    config.traceEvents = {"usb_serial_*"};
    // Waits up to two minutes for cond(), then answers the guest.
    auto answer = [&](const std::function<bool()>& cond) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!cond() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        guest.OutByte(0x3ff, cond() ? 1 : 0);
    };
    guest.Start(config, [&](const std::string& request) {
        if (request == "running") {
            // Three seconds of polls after the first; the rate over the last two and a half.
            answer([&] {
                const auto bytes = adapter.Received();
                if (bytes.empty() || std::chrono::steady_clock::now() - bytes.front().at < 3s)
                    return false;
                const auto from = bytes.front().at + 500ms;
                int polls = 0;
                for (const auto& b : bytes)
                    polls += b.value == 0x02 && b.at >= from;
                rate = polls / std::chrono::duration<double>(bytes.back().at - from).count();
                return true;
            });
        } else if (request.rfind("reading ", 0) == 0) {
            // Sent at once, and the answer to every poll from now on.
            reading = std::stoi(request.substr(8));
            guest.OutByte(0x3ff, adapter.Send(static_cast<std::uint8_t>(reading.load())) ? 1 : 0);
        } else if (request == "unplug") {
            guest.OutByte(0x3ff, Succeeded(guest.Qmp(UnplugFtdi)) ? 1 : 0);
        } else if (request.rfind("replug ", 0) == 0) {
            // Put back, answering polls with a new reading from now on.
            reading = std::stoi(request.substr(7));
            atReplug = adapter.Received().size();
            replugWall = WallSeconds();
            const bool added = Succeeded(guest.Qmp(PlugFtdi));
            replugged = std::chrono::steady_clock::now();
            guest.OutByte(0x3ff, added ? 1 : 0);
        }
    });
    adapter.Serve();
    const int status = guest.Wait(300s);
    std::printf("boot to /init's first output %.1f s, whole run %.1f s\n", guest.BootSeconds(),
                guest.RunSeconds());
    std::printf("%s", guest.Output().c_str());
    EXPECT_EQ(status, 0);

    const auto bytes = adapter.Received();
    ASSERT_FALSE(bytes.empty()) << "no byte reached the adapter";
    LineHistory h = ReadFtdiTrace(guest.TraceFile());
    // The open's lowering of DTR and RTS: the last modem-line request before the first poll.
    double opened = 0;
    for (const LineRequest& r : h.requests)
        if (r.kind == LineRequest::Lines && r.at < bytes.front().wall)
            opened = r.at;
    const double openToPoll = bytes.front().wall - opened;
    PrintHistory(h);
    std::printf("first poll %.3f s after the port was opened; %.1f polls/s\n", openToPoll, rate);
    EXPECT_EQ(bytes.front().value, 0x02);
    EXPECT_LT(openToPoll, FirstPollWithin);
    EXPECT_GT(rate, 12.0);
    EXPECT_LT(rate, 22.0);
    for (const std::string& s : h.Settings())
        EXPECT_TRUE(s == "baud 9600" || s == "data N 8 1" || s.rfind("flow ", 0) == 0) << s;
    EXPECT_EQ(h.SettingAt("flow", bytes.front().wall), "flow none");
    EXPECT_FALSE(h.RaisedAt(bytes.front().wall));
    EXPECT_FALSE(h.RaisedAt(bytes.back().wall));
    EXPECT_LT(h.LongestRaise(), 1.0);

    // After the return, which the program took by itself: polls again, on a line set
    // as at the first open.
    ASSERT_GT(bytes.size(), atReplug) << "no byte reached the adapter after its return";
    const auto again = std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(atReplug), bytes.end(),
                                    [](const auto& b) { return b.value == 0x02; });
    ASSERT_NE(again, bytes.end()) << "no poll reached the adapter after its return";
    std::printf("after the return: first byte 0x%02x, first poll %.3f s after the adapter was added\n",
                bytes[atReplug].value, std::chrono::duration<double>(again->at - replugged).count());
    // The returned adapter is new to the driver: what it was asked for since.
    LineHistory since;
    for (const LineRequest& r : h.requests)
        if (r.at >= replugWall)
            since.requests.push_back(r);
    EXPECT_EQ(since.SettingAt("baud", again->wall), "baud 9600");
    EXPECT_EQ(since.SettingAt("data", again->wall), "data N 8 1");
    EXPECT_EQ(since.SettingAt("flow", again->wall), "flow none");
    EXPECT_FALSE(h.RaisedAt(again->wall));
}

// The real program on the CDC-ACM board as "COM1"; all of it runs in the guest.
TEST(UsbSerial, ProgramOnTheCdcAcmBoard)
{
    if (const std::string why = Unavailable(); !why.empty())
        GTEST_FAIL() << why;
    TempDir dir;
    QemuGuest guest(dir.path, ZENTRIK_VM_KERNEL, ZENTRIK_VM_INITRAMFS);
    GuestConfig config;
    config.exec = ZENTRIK_VM_GUEST_USB_PANEL;
    config.args = {ZENTRIK_EXE, "acm"};
    config.com1 = "ttyACM0";
    config.modules = "acm";
    guest.Start(config, nullptr);
    const int status = guest.Wait(300s);
    std::printf("boot to /init's first output %.1f s, whole run %.1f s\n", guest.BootSeconds(),
                guest.RunSeconds());
    const std::string output = guest.Output();
    std::printf("%s", output.c_str());
    EXPECT_EQ(status, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(output, m, std::regex(R"(@z measured first ([0-9.]+) rate ([0-9.]+))")))
        << "no poll reached the board";
    EXPECT_LT(std::stod(m[1].str()), FirstPollWithin);
    EXPECT_GT(std::stod(m[2].str()), 12.0);
    EXPECT_LT(std::stod(m[2].str()), 22.0);
}
