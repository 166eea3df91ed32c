// A real window manager (openbox) on a test's X display, so the program is
// framed, placed and focused as on a desktop.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace zentrik::harness
{

class WindowManager
{
public:
    // Starts openbox on the display and waits until it manages the screen;
    // Running() tells whether it did.
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool Running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

// Whether a window manager has taken the display's screen (it names itself on
// the root window through _NET_SUPPORTING_WM_CHECK).
bool WindowManagerRunning(const std::string& display);

// Whether the window manager frames a window mapped now: maps a small window,
// waits up to the timeout for it to be reparented into a frame, and removes it.
bool WindowManagerFrames(const std::string& display, std::chrono::milliseconds timeout);

} // namespace zentrik::harness
