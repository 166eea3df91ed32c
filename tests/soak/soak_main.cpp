// Randomized soak of the panel against the simulated device: its main.
//
//   test_soak [--seed N] [--seconds S] [--steps N] [--verbose]
//
// One seed decides every action: slider keys, arrow-button and track clicks,
// drags, pauses, and the device's phases (answering, silent, delayed answers,
// floods of random bytes, bursts), and finally the hang-up with the slider
// moved a while longer. The run lasts S seconds (default 10), or exactly N
// steps before the hang-up when --steps is given, which is how a failure is
// replayed: the same seed and step count give the same actions. Only the
// timing of the device and the event loop differs between runs.
//
// After every step it checks what the device received, the slider's changes,
// both labels and the error boxes; at the end of every device phase it lets the
// line go quiet and checks the exact counts. The first failure stops the run
// with the seed, the step and the command line that replays it.
//
// SoakModel holds what is expected (no Qt); SoakActions drives the window and the
// device and hands what it sees to the model.
#include "Application.h"
#include "EventLoop.h"
#include "SoakActions.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <random>
#include <string>

using zentrik::soak::Options;

namespace
{

bool ParseArguments(int argc, char** argv, Options& options)
{
    bool seeded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        try {
            if (arg == "--seed" && hasValue) {
                options.seed = std::stoull(argv[++i]);
                seeded = true;
            } else if (arg == "--seconds" && hasValue) {
                options.seconds = std::stod(argv[++i]);
            } else if (arg == "--steps" && hasValue) {
                options.steps = std::stol(argv[++i]);
            } else if (arg == "--verbose") {
                options.verbose = true;
            } else {
                return false;
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    if (!seeded)
        options.seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::cerr << "usage: test_soak [--seed N] [--seconds S] [--steps N] [--verbose]\n";
        return 2;
    }
    zentrik::test::UseOffscreenPlatformByDefault();
    zentrik::test::FilterQtMessages();
    int qtArgc = 1;
    zentrik::TApplication application(qtArgc, argv);
    try {
        zentrik::soak::Soak soak(options);
        return soak.Run();
    } catch (const std::exception& error) {
        std::cout << "soak: error (seed " << options.seed << "): " << error.what() << std::endl;
        return 1;
    }
}
