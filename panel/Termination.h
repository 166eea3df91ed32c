// Termination requests: SIGTERM (logout, kill), SIGINT (Ctrl+C in the starting
// terminal) and SIGHUP (that terminal closed) end the program the way closing
// its window does, so the port is given back and the exit status is 0.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace zentrik
{

// While it exists, each termination request is remembered in Requested() and
// calls OnRequest from the event loop; the signal handler itself only notes the
// signal in a pipe that the loop watches. The handlers stay for the rest of the
// process: a signal that comes while the program tears down is noted and
// otherwise ignored, so it does not cut the teardown short.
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

    QSocketNotifier* notifier_ = nullptr;
    bool requested_ = false;
};

} // namespace zentrik
