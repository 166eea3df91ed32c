// zentrik-device-sim: serves a simulated device on a pseudo-terminal until SIGINT
// or SIGTERM. The first line of output is the device path to give the panel.
//
// Commands on standard input, one a line:
//   hex bytes, e.g. "02 ff 11"   send them
//   flood N                      send N random bytes
//   silent on|off                stop or resume answering polls
//   delay MS                     answer polls after MS milliseconds
//   hangup                       unplug the device now
#include "DeviceSim.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace zentrik::sim;

namespace
{

void Usage()
{
    std::cerr
        << "usage: zentrik-device-sim [--silent] [--delay MS] [--seed N] [--flood N] [--send HEX[,HEX...]]\n"
           "                          [--hang-up-after SECONDS] [--log]\n";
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
    std::string word;
    if (!(in >> word))
        return;
    long value = 0;
    if (word == "flood" && in >> value && value > 0) {
        sim.Flood(static_cast<std::size_t>(value), static_cast<unsigned>(std::rand()));
    } else if (word == "silent" && in >> word && (word == "on" || word == "off")) {
        sim.SetSilent(word == "on");
    } else if (word == "delay" && in >> value && value >= 0) {
        sim.SetDelay(std::chrono::milliseconds(value));
    } else if (word == "hangup") {
        sim.HangUp();
        std::cerr << "hung up\n";
    } else {
        Bytes bytes;
        if (ParseBytes(line, bytes))
            sim.Send(bytes);
        else
            std::cerr << "unknown command: " << line << '\n';
    }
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
        const bool hasValue = i + 1 < argc;
        if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--log") {
            log = true;
        } else if (arg == "--delay" && hasValue) {
            options.replyDelay = std::chrono::milliseconds(std::atol(argv[++i]));
        } else if (arg == "--seed" && hasValue) {
            options.seed = static_cast<unsigned>(std::atol(argv[++i]));
        } else if (arg == "--flood" && hasValue) {
            flood = static_cast<std::size_t>(std::atol(argv[++i]));
        } else if (arg == "--send" && hasValue) {
            if (!ParseBytes(argv[++i], toSend)) {
                Usage();
                return 2;
            }
        } else if (arg == "--hang-up-after" && hasValue) {
            options.hangUpAfter = std::chrono::milliseconds(static_cast<long>(std::atof(argv[++i]) * 1000));
        } else {
            Usage();
            return 2;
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
