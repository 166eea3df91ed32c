// A real window manager (openbox) on a test's X display, so the program is
// framed, placed and focused as on a desktop.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

struct _XDisplay;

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

// A desktop's panel along the bottom of the screen: a dock window that
// reserves its height (a strut), which the window manager leaves out of the
// work area it publishes.
class Taskbar
{
public:
    Taskbar(const std::string& display, int height);
    ~Taskbar();
    Taskbar(const Taskbar&) = delete;
    Taskbar& operator=(const Taskbar&) = delete;

    bool Shown() const { return window_ != 0; }

private:
    _XDisplay* x_ = nullptr;
    unsigned long window_ = 0;
};

// A rectangle on the screen.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Area&) const = default;
};

// The work area the window manager publishes for the current desktop
// (_NET_WORKAREA); all zero where none is published.
Area WorkArea(const std::string& display);

// Whether a window manager has taken the display's screen (it names itself on
// the root window through _NET_SUPPORTING_WM_CHECK).
bool WindowManagerRunning(const std::string& display);

// Whether the window manager frames a window mapped now: maps a small window,
// waits up to the timeout for it to be reparented into a frame, and removes it.
bool WindowManagerFrames(const std::string& display, std::chrono::milliseconds timeout);

} // namespace zentrik::harness
