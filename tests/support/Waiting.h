// Waiting on events without an event loop: a polled condition, and a watchdog
// that turns a hang into a failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zentrik::test
{

using namespace std::chrono_literals;

// True once done() holds; false after the timeout. Looks again every interval.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout = 10s,
               std::chrono::milliseconds interval = 1ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

// Aborts the process if the scope lasts longer than the limit.
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, const char* what);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace zentrik::test
