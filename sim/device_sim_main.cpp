// zentrik-device-sim: serves a simulated device on a pseudo-terminal until SIGINT
// or SIGTERM. The first line of output is the device path to give the panel.
// Its options and the commands it takes on standard input are in Usage below.
#include "DeviceSim.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace zentrik::sim;

namespace
{

constexpr const char* Usage =
    "usage: zentrik-device-sim [OPTION]...\n"
    "Serves a simulated Zentrik device on a pseudo-terminal until interrupted. The first\n"
    "line printed is the terminal's path, for the panel or a terminal program to open.\n"
    "The device answers every poll byte 2 with a reading that follows the last\n"
    "brightness byte (17..250).\n"
    "\n"
    "Options:\n"
    "  --silent               never answer polls (bytes are still read and logged)\n"
    "  --delay MS             answer each poll after MS milliseconds (default 0)\n"
    "  --seed N               seed of the readings' noise and of floods (default 1)\n"
    "  --ramp                 answer with a new reading on every poll: 0, 1, ..., 255, 0, ...\n"
    "  --flood N              send N random bytes at start-up\n"
    "  --send HEX[,HEX...]    send these bytes at start-up, e.g. 02,ff,11\n"
    "  --hang-up-after SECS   unplug the device after SECS seconds (decimals allowed)\n"
    "  --log                  print every byte received, with its time in ms\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Commands on standard input, one a line:\n"
    "  HEX [HEX...]           send these bytes, e.g. \"02 ff 11\"\n"
    "  flood N                send N random bytes\n"
    "  silent on|off          stop or resume answering polls\n"
    "  delay MS               answer polls after MS milliseconds\n"
    "  ramp on|off            answer with a new reading on every poll, or follow the brightness\n"
    "  hangup                 unplug the device now\n"
    "  help                   list these commands\n";

constexpr const char* Commands =
    "commands: HEX [HEX...] | flood N | silent on|off | delay MS | ramp on|off | hangup | help";

// A whole non-negative decimal number, or nothing.
std::optional<unsigned long> Count(const std::string& text)
{
    unsigned long value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

// A non-negative number of seconds, decimals allowed, or nothing.
std::optional<double> Seconds(const std::string& text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || at != end || !(value >= 0) || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool ParseBytes(const std::string& text, Bytes& bytes)
{
    std::string spaced = text;
    for (char& c : spaced)
        if (c == ',')
            c = ' ';
    std::istringstream in(spaced);
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(word.c_str(), &end, 16);
        if (end == word.c_str() || *end != '\0' || v > 255)
            return false;
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

void Command(DeviceSim& sim, const std::string& line)
{
    std::istringstream in(line);
    std::string word, argument, extra;
    if (!(in >> word))
        return;
    in >> argument;
    const bool more = static_cast<bool>(in >> extra);
    const auto count = Count(argument);
    if (word == "flood" && count && *count > 0 && !more) {
        sim.Flood(*count, static_cast<unsigned>(std::rand()));
    } else if (word == "silent" && (argument == "on" || argument == "off") && !more) {
        sim.SetSilent(argument == "on");
    } else if (word == "ramp" && (argument == "on" || argument == "off") && !more) {
        sim.SetRamp(argument == "on");
    } else if (word == "delay" && count && !more) {
        sim.SetDelay(std::chrono::milliseconds(*count));
    } else if (word == "hangup" && argument.empty()) {
        sim.HangUp();
        std::cerr << "hung up\n";
    } else if (word == "help" && argument.empty()) {
        std::cerr << Commands << '\n';
    } else {
        Bytes bytes;
        if (ParseBytes(line, bytes))
            sim.Send(bytes);
        else
            std::cerr << "unknown command: " << line << " (" << Commands << ")\n";
    }
}

// Refuses the command line: the reason, a pointer to --help, exit status 2.
int Refuse(const std::string& reason)
{
    std::cerr << "zentrik-device-sim: " << reason
              << "\nTry 'zentrik-device-sim --help' for more information.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    DeviceSimOptions options;
    std::size_t flood = 0;
    Bytes toSend;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        }
        if (arg == "--silent") {
            options.silent = true;
            continue;
        }
        if (arg == "--ramp") {
            options.ramp = true;
            continue;
        }
        if (arg == "--log") {
            log = true;
            continue;
        }
        if (arg != "--delay" && arg != "--seed" && arg != "--flood" && arg != "--send" &&
            arg != "--hang-up-after")
            return Refuse("unknown option '" + arg + "'");
        if (i + 1 >= argc)
            return Refuse("option '" + arg + "' needs a value");
        const std::string value = argv[++i];
        const auto count = Count(value);
        if (arg == "--send") {
            if (!ParseBytes(value, toSend) || toSend.empty())
                return Refuse("--send takes hex bytes 00..ff separated by commas, not '" + value + "'");
        } else if (arg == "--hang-up-after") {
            const auto seconds = Seconds(value);
            if (!seconds || *seconds > 1e6)
                return Refuse("--hang-up-after takes a number of seconds (0 or more), not '" + value + "'");
            options.hangUpAfter = std::chrono::milliseconds(std::lround(*seconds * 1000));
        } else if (!count || *count > 1000000000) {
            return Refuse(arg + " takes a whole number (0 or more), not '" + value + "'");
        } else if (arg == "--delay") {
            options.replyDelay = std::chrono::milliseconds(*count);
        } else if (arg == "--seed") {
            options.seed = static_cast<unsigned>(*count);
        } else {
            flood = *count;
        }
    }
    std::srand(options.seed);

    // Block the stop signals before the simulator's thread starts, so it inherits
    // the mask and the signals arrive only through the signalfd below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        std::perror("sigprocmask");
        return 1;
    }
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("signalfd");
        return 1;
    }

    try {
        DeviceSim sim(options);
        std::cout << sim.SlavePath() << std::endl;
        if (flood > 0)
            sim.Flood(flood, options.seed);
        if (!toSend.empty())
            sim.Send(toSend);

        const auto start = std::chrono::steady_clock::now();
        std::size_t logged = 0;
        bool input = true;
        std::string pending;
        for (;;) {
            pollfd p[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const int r = poll(p, input ? 2 : 1, log ? 100 : -1);
            if (r > 0 && p[0].revents)
                break;
            if (r > 0 && input && p[1].revents) {
                char buf[512];
                const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
                if (n <= 0) {
                    input = false;
                } else {
                    pending.append(buf, static_cast<std::size_t>(n));
                    for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                        Command(sim, pending.substr(0, eol));
                        pending.erase(0, eol + 1);
                    }
                }
            }
            if (log) {
                const auto received = sim.Received();
                for (; logged < received.size(); ++logged) {
                    const auto ms =
                        std::chrono::duration<double, std::milli>(received[logged].at - start).count();
                    std::printf("%.3f ms rx 0x%02x\n", ms, received[logged].value);
                }
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "zentrik-device-sim: " << e.what() << '\n';
        return 1;
    }
    close(signals);
    return 0;
}
