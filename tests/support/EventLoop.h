// Waiting inside the Qt event loop, and the test programs' Qt message filter.
#pragma once

#include <chrono>
#include <functional>

namespace zentrik::test
{

using namespace std::chrono_literals;

// Processes events until done() holds; false after the (generous) timeout.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);

// Drops the offscreen platform's warning on every fixed-size window and passes
// every other message on. Call once, before the application object is made.
void FilterQtMessages();

// Runs on the offscreen platform unless QT_QPA_PLATFORM names another.
void UseOffscreenPlatformByDefault();

} // namespace zentrik::test
