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
        if (XQueryTree(x, window, &rootOfTree, &parentWindow, &children, &count) == 0)
            return root;
        if (children != nullptr)
            XFree(children);
        return parentWindow;
    };
    while (!(framed = parent() != root) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XDestroyWindow(x, window);
    XCloseDisplay(x);
    return framed;
}

} // namespace zentrik::harness
