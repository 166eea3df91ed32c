/*
 * Runs openbox as a child and polls the display until openbox announces itself. It also puts up a
 * dock window that reserves a strip at the bottom, and reads what the window manager publishes on
 * the root window. Each free function opens its own X connection and closes it before returning.
 * Taskbar keeps its connection for as long as it lives, because closing the connection removes the
 * window. The destructor ends openbox with SIGTERM and reaps it.
 */
#include "WindowManager.h"

#include "XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zentrik::harness
{

WindowManager::WindowManager(const std::string& display)
{
    pid_ = StartHelper({"openbox", "--sm-disable"}, {"DISPLAY=" + display});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms for up to 30 s, stopping once openbox names itself or has already exited;
    // after an exit pid_ is -1, so the destructor signals no reaped process.
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        if (WindowManagerRunning(display)) {
            running_ = true;
            break;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

WindowManager::~WindowManager()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

Taskbar::Taskbar(const std::string& display, int height)
{
    x_ = XOpenDisplay(display.c_str());
    if (x_ == nullptr)
        return;
    const int screen = DefaultScreen(x_);
    const int width = DisplayWidth(x_, screen);
    const int bottom = DisplayHeight(x_, screen);
    // Placed flush with the bottom edge: on a 1024x768 screen with height 40, the window spans y
    // 728 to 767.
    const Window window = XCreateSimpleWindow(x_, RootWindow(x_, screen), 0, bottom - height, unsigned(width),
                                              unsigned(height), 0, 0, 0x303030);
    const auto atom = [&](const char* name) { return XInternAtom(x_, name, False); };
    Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    XChangeProperty(x_, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dock), 1);
    // left, right, top, bottom, then the start and end of each edge's span.
    long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
    XChangeProperty(x_, window, atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(x_, window, atom("_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 4);
    XMapWindow(x_, window);
    XSync(x_, False);
    window_ = window;
}

Taskbar::~Taskbar()
{
    if (x_ != nullptr)
        XCloseDisplay(x_); // the window goes with the connection
}

Area WorkArea(const std::string& display)
{
    Area area;
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr)
        return area;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Only four values are asked for: the first desktop's rectangle.
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_WORKAREA", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count >= 4) {
        // Xlib hands back 32-bit format properties as an array of long, whatever size long has on
        // the platform.
        const long* values = reinterpret_cast<const long*>(data);
        area = {int(values[0]), int(values[1]), int(values[2]), int(values[3])};
    }
    if (data != nullptr)
        XFree(data);
    XCloseDisplay(x);
    return area;
}

bool WindowManagerRunning(const std::string& display)
{
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr)
        return false;
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
    if (data != nullptr)
        XFree(data);
    XCloseDisplay(x);
    return found;
}

bool WindowManagerFrames(const std::string& display, std::chrono::milliseconds timeout)
{
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr)
        return false;
    const Window root = DefaultRootWindow(x);
    const Window window = XCreateSimpleWindow(x, root, 0, 0, 16, 16, 0, 0, 0);
    XMapWindow(x, window);
    XFlush(x);
    bool framed = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The window's parent as it is now, whichever events came: a frame is any
    // parent other than the root.
    const auto parent = [&] {
        Window rootOfTree = None, parentWindow = None;
        Window* children = nullptr;
        unsigned int count = 0;
        // If the query fails, the window counts as still under the root, so the loop keeps
        // waiting.
        if (XQueryTree(x, window, &rootOfTree, &parentWindow, &children, &count) == 0)
            return root;
        if (children != nullptr)
            XFree(children);
        return parentWindow;
    };
    // Looks every 20 ms until the window's parent is no longer the root or the timeout passes.
    while (!(framed = parent() != root) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XDestroyWindow(x, window);
    XCloseDisplay(x);
    return framed;
}

} // namespace zentrik::harness
