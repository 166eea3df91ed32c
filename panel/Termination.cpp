#include "Termination.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zentrik
{

namespace
{

// The self-pipe: the handler writes the signal's number, the event loop reads it.
int pipeFds[2] = {-1, -1};

void NoteSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    // Non-blocking: with the pipe full a request is already waiting.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

// Once per process; false when the pipe cannot be made (the signals then keep
// their default action).
bool InstallHandlers()
{
    static const bool installed = [] {
        if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        struct sigaction action = {};
        action.sa_handler = NoteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signal, &action, nullptr);
        return true;
    }();
    return installed;
}

} // namespace

TTerminationRequests::TTerminationRequests()
{
    if (!InstallHandlers())
        return;
    // Requests noted while no one watched belong to an earlier run.
    char stale[64];
    while (::read(pipeFds[0], stale, sizeof stale) > 0) {
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTerminationRequests::Take);
}

TTerminationRequests::~TTerminationRequests() = default;

void TTerminationRequests::Take()
{
    char noted[64];
    while (::read(pipeFds[0], noted, sizeof noted) > 0) {
    }
    requested_ = true;
    if (OnRequest)
        OnRequest();
}

} // namespace zentrik
