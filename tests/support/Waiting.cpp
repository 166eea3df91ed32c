/*
 * A thread waits on the condition variable for up to the limit. The destructor sets done_ under
 * the mutex, wakes it and joins; if the wait times out first, the thread prints and aborts.
 */
#include "Waiting.h"

#include <cstdio>
#include <cstdlib>

namespace zentrik::test
{

Watchdog::Watchdog(std::chrono::seconds limit, const char* what)
    : thread_([this, limit, what] {
          std::unique_lock lock(m_);
          if (!cv_.wait_for(lock, limit, [&] { return done_; })) {
              std::fprintf(stderr, "watchdog: %s did not finish\n", what);
              std::abort();
          }
      })
{
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(m_);
        done_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

} // namespace zentrik::test
