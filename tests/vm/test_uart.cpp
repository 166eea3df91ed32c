// The serial link and the real program on the 8250 driver of a QEMU guest: what
// pseudo-terminals cannot show (modem lines, baud rate, a UART's registers,
// exclusivity on a real port, a removed card). The host plays the device.
#include "HostSide.h"
#include "QemuGuest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

using namespace zentrik::vm;
using namespace std::chrono_literals;

// The link's own checks run in the guest (guest_link.cpp); the host echoes the
// device UART, reads its modem control register on request and removes the card.
TEST(RealUart, LinkOnThe8250Driver)
{
    if (const std::string why = Unavailable(); !why.empty())
        GTEST_FAIL() << why;
    TempDir dir;
    QemuGuest guest(dir.path, ZENTRIK_VM_KERNEL, ZENTRIK_VM_INITRAMFS);
    Device com2(guest.SocketPath("com2"), [](std::uint8_t b) { return b; });
    Device card(guest.SocketPath("card"), nullptr);
    std::vector<std::string> mcrSeen;
    std::mutex m;

    GuestConfig config;
    config.exec = ZENTRIK_VM_GUEST_LINK;
    config.com1 = "ttyS1";
    config.qemuArgs = {
        "-chardev", Chardev("com2", com2.Path()), "-device", "isa-serial,index=1,chardev=com2",
        "-chardev", Chardev("card", card.Path()), "-device", "pci-serial,id=card,chardev=card"};
    guest.Start(config, [&](const std::string& request) {
        std::istringstream words(request);
        std::string verb, port;
        words >> verb;
        if (verb == "mcr") {
            words >> port;
            std::string moment;
            std::getline(words, moment);
            const auto address = static_cast<unsigned>(std::stoul(port, nullptr, 16));
            const int mcr = guest.InByte(address);
            {
                std::lock_guard lock(m);
                char text[128];
                std::snprintf(text, sizeof text, "MCR 0x%02x%s", mcr, moment.c_str());
                mcrSeen.push_back(text);
            }
            guest.OutByte(address + 3, static_cast<unsigned>(mcr)); // base + 7: the scratch register
        } else if (verb == "unplug") {
            const std::string reply = guest.Qmp(R"({"execute":"device_del","arguments":{"id":"card"}})");
            guest.OutByte(0x2ff, reply.find("\"return\"") != std::string::npos ? 1 : 0);
        }
    });
    com2.Serve();
    card.Serve();
    const int status = guest.Wait(240s);
    std::printf("boot to /init's first output %.1f s, whole run %.1f s\n", guest.BootSeconds(),
                guest.RunSeconds());
    for (const auto& seen : mcrSeen)
        std::printf("%s\n", seen.c_str());
    EXPECT_EQ(status, 0) << "guest output:\n" << guest.Output();
}

namespace
{

// What the 16550 of the guest's ttyS0 was told, from QEMU's trace of its
// register writes: the line settings and modem lines in force at each byte sent.
struct UartHistory {
    struct Sent {
        std::uint8_t byte;
        std::string settings; // "9600 N 8 1"
        int mcr;
    };
    std::vector<Sent> sent;
    double openedAt = 0; // wall-clock seconds of the last MCR write before the first byte:
                         // the opener lowering DTR and RTS
    double firstByteAt = 0;
    double longestRaise = 0;    // seconds that DTR or RTS stayed up at a time (the kernel's open raises them)
    std::vector<int> mcrWrites; // every value written to the MCR
    std::vector<int> mcrWritesWhileSending; // from the first byte sent to the last
};

UartHistory ReadTrace(const std::string& file)
{
    static const std::regex stamp(R"(@(\d+\.\d+):)");
    static const std::regex write(R"(serial_write.*addr 0x([0-9a-f]+) val 0x([0-9a-f]+))");
    static const std::regex params(
        R"(serial_update_parameters.*baudrate=(\d+) parity='(.)' data=(\d+) stop=(\d+))");
    UartHistory h;
    std::ifstream in(file);
    std::string line, settings = "none";
    int lcr = 0, mcr = 0;
    std::vector<int> pending; // MCR writes since the last byte
    double mcrAt = 0;
    for (std::smatch m; std::getline(in, line);) {
        const double at = std::regex_search(line, m, stamp) ? std::stod(m[1].str()) : 0;
        if (std::regex_search(line, m, params)) {
            settings = m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str();
        } else if (std::regex_search(line, m, write)) {
            const int address = std::stoi(m[1].str(), nullptr, 16);
            const int value = std::stoi(m[2].str(), nullptr, 16);
            if (address == 3) {
                lcr = value;
            } else if (address == 4) {
                if ((mcr & 0x03) && !(value & 0x03))
                    h.longestRaise = std::max(h.longestRaise, at - mcrAt);
                if (!(mcr & 0x03) || !(value & 0x03))
                    mcrAt = at; // keeps the time DTR or RTS went up while they stay up
                mcr = value;
                h.mcrWrites.push_back(value);
                pending.push_back(value);
            } else if (address == 0 && !(lcr & 0x80)) { // THR, not the divisor latch
                if (!h.sent.empty())
                    h.mcrWritesWhileSending.insert(h.mcrWritesWhileSending.end(), pending.begin(),
                                                   pending.end());
                if (h.sent.empty()) {
                    h.openedAt = mcrAt;
                    h.firstByteAt = at;
                }
                pending.clear();
                h.sent.push_back({static_cast<std::uint8_t>(value), settings, mcr});
            }
        }
    }
    return h;
}

} // namespace

// The real program on the guest's ttyS0: "COM1" is the real driver's port, with no
// namespace trick. The host answers each poll and checks the line throughout.
TEST(RealUart, ProgramOnTheGuestsFirstUart)
{
    if (const std::string why = Unavailable(); !why.empty())
        GTEST_FAIL() << why;
    TempDir dir;
    QemuGuest guest(dir.path, ZENTRIK_VM_KERNEL, ZENTRIK_VM_INITRAMFS);
    Device com1(guest.SocketPath("com1"), [](std::uint8_t b) { return b == 0x02 ? 26 : -1; });
    std::atomic<long long> startedNs{0};
    std::chrono::steady_clock::time_point stopAsked;

    GuestConfig config;
    config.exec = ZENTRIK_VM_GUEST_PANEL;
    config.args = {ZENTRIK_EXE};
    config.qemuArgs = {"-chardev", Chardev("com1", com1.Path()), "-device",
                       "isa-serial,index=0,chardev=com1"};
    config.traceEvents = {"serial_write", "serial_update_parameters"};
    guest.Start(config, [&](const std::string& request) {
        const auto now = std::chrono::steady_clock::now();
        if (request == "started") {
            startedNs = now.time_since_epoch().count();
        } else if (request == "running") {
            // Three seconds of polling after the first poll, then the termination request.
            const auto deadline = now + 120s;
            for (;;) {
                const auto bytes = com1.Received();
                const auto t = std::chrono::steady_clock::now();
                if (!bytes.empty() && t - bytes.front().at >= 3s)
                    break;
                if (t >= deadline)
                    break;
                std::this_thread::sleep_for(20ms);
            }
            stopAsked = std::chrono::steady_clock::now();
            guest.OutByte(0x3ff, 1);
        }
    });
    com1.Serve();
    const int status = guest.Wait(240s);
    std::printf("boot to /init's first output %.1f s, whole run %.1f s\n", guest.BootSeconds(),
                guest.RunSeconds());

    const auto bytes = com1.Received();
    ASSERT_FALSE(bytes.empty()) << "no byte reached the device; guest output:\n" << guest.Output();
    const std::chrono::steady_clock::time_point started{
        std::chrono::steady_clock::duration(startedNs.load())};
    const double firstPoll = std::chrono::duration<double>(bytes.front().at - started).count();
    // Polls per second over the steady part: from half a second after the first poll to the request.
    int polls = 0;
    const auto from = bytes.front().at + 500ms;
    for (const auto& b : bytes)
        polls += b.value == 0x02 && b.at >= from && b.at < stopAsked;
    const double rate = polls / std::chrono::duration<double>(stopAsked - from).count();
    const UartHistory h = ReadTrace(guest.TraceFile());
    // Under TCG the program takes seconds to load its libraries over 9p: the first
    // poll is timed from the moment the port was open and its lines lowered.
    const double openToPoll = h.firstByteAt - h.openedAt;
    std::printf("first poll %.2f s after the program started (emulated), %.2f s after the port was opened; "
                "%.1f polls/s, %zu bytes in all\n",
                firstPoll, openToPoll, rate, bytes.size());
    EXPECT_EQ(bytes.front().value, 0x02);
    EXPECT_LT(openToPoll, 1.0);
    // 20 per second; a loaded machine slows the emulated guest, never speeds it up.
    EXPECT_GT(rate, 12.0);
    EXPECT_LT(rate, 22.0);

    ASSERT_EQ(h.sent.size(), bytes.size()) << "the trace and the device disagree";
    for (const auto& s : h.sent) {
        ASSERT_EQ(s.settings, "9600 N 8 1");
        ASSERT_EQ(s.mcr & 0x03, 0) << "DTR or RTS raised while sending";
    }
    for (const int mcr : h.mcrWritesWhileSending)
        EXPECT_EQ(mcr & 0x03, 0) << "DTR or RTS raised between two bytes";
    std::printf("MCR writes:");
    for (const int mcr : h.mcrWrites)
        std::printf(" 0x%02x", mcr);
    std::printf("; DTR or RTS up for at most %.0f us at a time; settings at every byte sent: %s\n",
                h.longestRaise * 1e6, h.sent.front().settings.c_str());

    EXPECT_EQ(status, 0) << "(2: the program died of SIGTERM) guest output:\n" << guest.Output();
}
