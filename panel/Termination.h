// Termination requests: SIGTERM (logout, kill), SIGINT (Ctrl+C in the starting
// terminal) and SIGHUP (that terminal closed) end the program the way closing
// its window does, so the port is given back and the exit status is 0.
#pragma once

#include <QObject>

#include <functional>

namespace zentrik
{

// While one exists, the three signals are only noted (written to a pipe that
// TTerminationRequests watches) instead of killing the process; when the last
// one goes, they take their earlier action again. The program holds one for
// its whole life, so a signal during teardown does not cut it short.
class TTerminationSignals
{
public:
    TTerminationSignals();
    ~TTerminationSignals();
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;
};

// Each termination request noted while it exists is remembered in Requested()
// and calls OnRequest from the event loop.
class TTerminationRequests : public QObject
{
public:
    TTerminationRequests();
    ~TTerminationRequests() override;
    TTerminationRequests(const TTerminationRequests&) = delete;
    TTerminationRequests& operator=(const TTerminationRequests&) = delete;

    bool Requested() const { return requested_; }
    std::function<void()> OnRequest;

private:
    void Take();
    bool Drain(); // true when a request was noted

    TTerminationSignals signals_;
    bool requested_ = false;
};

} // namespace zentrik
