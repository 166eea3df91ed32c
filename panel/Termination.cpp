#include "Termination.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zentrik
{

namespace
{

constexpr std::array<int, 3> Requests = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe: the handler writes the signal's number, the event loop reads
// it. Made once and kept for the process.
int pipeFds[2] = {-1, -1};
int holders = 0; // TTerminationSignals alive; user-interface thread only
std::array<struct sigaction, Requests.size()> earlier{};

void NoteSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    // Non-blocking: with the pipe full a request is already waiting.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

bool HavePipe()
{
    static const bool made = ::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) == 0;
    return made;
}

} // namespace

TTerminationSignals::TTerminationSignals()
{
    if (holders++ > 0 || !HavePipe())
        return;
    struct sigaction action = {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < Requests.size(); ++i)
        ::sigaction(Requests[i], &action, &earlier[i]);
}

TTerminationSignals::~TTerminationSignals()
{
    if (--holders > 0 || !HavePipe())
        return;
    for (std::size_t i = 0; i < Requests.size(); ++i)
        ::sigaction(Requests[i], &earlier[i], nullptr);
}

TTerminationRequests::TTerminationRequests()
{
    // A request noted before (while the program started) is taken at once.
    if (!HavePipe())
        return; // the signals keep their default action
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TTerminationRequests::Take);
}

TTerminationRequests::~TTerminationRequests()
{
    // Requests noted but not taken (during teardown) were for this run.
    Drain();
}

bool TTerminationRequests::Drain()
{
    char noted[64];
    bool any = false;
    while (pipeFds[0] >= 0 && ::read(pipeFds[0], noted, sizeof noted) > 0)
        any = true;
    return any;
}

void TTerminationRequests::Take()
{
    if (!Drain())
        return;
    requested_ = true;
    if (OnRequest)
        OnRequest();
}

} // namespace zentrik
