// A private Wayland compositor (weston's headless backend with its desktop
// shell), for tests that run the real program in a Wayland session, with or
// without XWayland beside it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zentrik::harness
{

class Compositor
{
public:
    // Starts weston on a socket of its own in a private runtime directory, with
    // XWayland when asked; Running() tells whether it came up.
    explicit Compositor(bool xwayland, int width = 1280, int height = 1024);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    bool Running() const { return running_; }
    // The X display XWayland serves (":3"); empty without XWayland.
    const std::string& XDisplay() const { return xDisplay_; }
    // A desktop session's environment as a program started in it sees it, in
    // PanelProcess's form: the Wayland variables, DISPLAY where XWayland runs
    // (removed otherwise), and no QT_QPA_PLATFORM of the user's.
    std::vector<std::string> SessionEnvironment() const;

    static bool Available(bool xwayland); // weston (and Xwayland) are installed

private:
    pid_t pid_ = -1;
    bool running_ = false;
    std::string runtimeDir_;
    std::string socket_;
    std::string xDisplay_;
};

} // namespace zentrik::harness
