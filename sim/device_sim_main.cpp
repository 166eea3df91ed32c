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

// What the command line asks for.
struct Settings {
    DeviceSimOptions device;
    std::size_t flood = 0;
    Bytes toSend;
    bool log = false;
};

// Reads the value of an option that takes one into settings; the refusal's reason, or empty.
std::string ReadValue(const std::string& option, const std::string& value, Settings& settings)
{
    const auto count = Count(value);
    if (option == "--send") {
        if (!ParseBytes(value, settings.toSend) || settings.toSend.empty())
            return "--send takes hex bytes 00..ff separated by commas, not '" + value + "'";
    } else if (option == "--hang-up-after") {
        const auto seconds = Seconds(value);
        if (!seconds || *seconds > 1e6)
            return "--hang-up-after takes a number of seconds (0 or more), not '" + value + "'";
        settings.device.hangUpAfter = std::chrono::milliseconds(std::lround(*seconds * 1000));
    } else if (!count || *count > 1000000000) {
        return option + " takes a whole number (0 or more), not '" + value + "'";
    } else if (option == "--delay") {
        settings.device.replyDelay = std::chrono::milliseconds(*count);
    } else if (option == "--seed") {
        settings.device.seed = static_cast<unsigned>(*count);
    } else {
        settings.flood = *count;
    }
    return {};
}

// Reads the command line into settings. An exit status when the program ends at
// once: 0 after --help, 2 when the command line is refused.
std::optional<int> ReadCommandLine(int argc, char** argv, Settings& settings)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        }
        if (arg == "--silent")
            settings.device.silent = true;
        else if (arg == "--ramp")
            settings.device.ramp = true;
        else if (arg == "--log")
            settings.log = true;
        else if (arg != "--delay" && arg != "--seed" && arg != "--flood" && arg != "--send" &&
                 arg != "--hang-up-after")
            return Refuse("unknown option '" + arg + "'");
        else if (i + 1 >= argc)
            return Refuse("option '" + arg + "' needs a value");
        else if (const std::string reason = ReadValue(arg, argv[++i], settings); !reason.empty())
            return Refuse(reason);
    }
    return std::nullopt;
}

// Blocks the stop signals, so that they arrive only through the descriptor returned
// (-1 on failure). Called before the simulator's thread starts, which inherits the mask.
int StopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        std::perror("sigprocmask");
        return -1;
    }
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0)
        std::perror("signalfd");
    return signals;
}

// The latest received bytes that the device keeps for the log, which takes them every
// 100 ms: what it has printed is not kept, so the program's memory stays bounded.
constexpr std::size_t LogHistory = 64 * 1024;

// Prints the bytes received since the last call, one a line with its time in ms.
// Bytes that came faster than the log printed them and are no longer kept are
// counted in one line instead.
class ReceptionLog
{
public:
    void PrintNew(const DeviceSim& sim)
    {
        const ReceivedRun run = sim.ReceivedSince(next_);
        if (run.first > next_)
            std::printf("%zu bytes received and not logged\n", run.first - next_);
        for (const ReceivedByte& b : run.bytes) {
            const auto ms = std::chrono::duration<double, std::milli>(b.at - start_).count();
            std::printf("%.3f ms rx 0x%02x\n", ms, b.value);
        }
        next_ = run.first + run.bytes.size();
        std::fflush(stdout);
    }

private:
    const Clock::time_point start_ = Clock::now();
    std::size_t next_ = 0;
};

// Carries out the commands that arrive on standard input, whole lines only.
class CommandReader
{
public:
    // Reads what has arrived; false at the end of the input.
    bool ReadFrom(int fd, DeviceSim& sim)
    {
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
            Command(sim, pending_.substr(0, eol));
            pending_.erase(0, eol + 1);
        }
        return true;
    }

private:
    std::string pending_;
};

// Serves the device until a stop signal arrives on the descriptor signals.
void Serve(DeviceSim& sim, int signals, bool log)
{
    ReceptionLog reception;
    CommandReader commands;
    bool input = true;
    for (;;) {
        pollfd p[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int r = poll(p, input ? 2 : 1, log ? 100 : -1);
        if (r > 0 && p[0].revents)
            return;
        if (r > 0 && input && p[1].revents)
            input = commands.ReadFrom(STDIN_FILENO, sim);
        if (log)
            reception.PrintNew(sim);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (const auto status = ReadCommandLine(argc, argv, settings))
        return *status;
    settings.device.history = settings.log ? LogHistory : 0;
    std::srand(settings.device.seed);

    const int signals = StopSignals();
    if (signals < 0)
        return 1;
    try {
        DeviceSim sim(settings.device);
        std::cout << sim.SlavePath() << std::endl;
        if (settings.flood > 0)
            sim.Flood(settings.flood, settings.device.seed);
        if (!settings.toSend.empty())
            sim.Send(settings.toSend);
        Serve(sim, signals, settings.log);
    } catch (const std::exception& e) {
        std::cerr << "zentrik-device-sim: " << e.what() << '\n';
        return 1;
    }
    close(signals);
    return 0;
}
