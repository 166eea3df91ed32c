#include "Compositor.h"

#include "WindowManager.h"
#include "XServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zentrik::harness
{

Compositor::Compositor(bool xwayland, int width, int height)
{
    char dir[] = "/tmp/zentrik-wayland-XXXXXX"; // mkdtemp makes it 0700, as a runtime directory must be
    if (mkdtemp(dir) == nullptr)
        return;
    runtimeDir_ = dir;
    socket_ = "wayland-zentrik";
    const std::string log = runtimeDir_ + "/weston.log";
    std::vector<std::string> argv = {"weston",
                                     "--backend=headless-backend.so",
                                     "--socket=" + socket_,
                                     "--width=" + std::to_string(width),
                                     "--height=" + std::to_string(height),
                                     "--idle-time=0",
                                     "--log=" + log};
    if (xwayland)
        argv.push_back("--xwayland");
    pid_ = StartHelper(argv, {"XDG_RUNTIME_DIR=" + runtimeDir_});

    // Up once its socket is there and, with XWayland, it has named the X display
    // it listens on (the X server itself starts with its first client).
    const std::regex listening("xserver listening on display (:\\d+)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        if (xwayland && xDisplay_.empty()) {
            std::ifstream file(log);
            std::stringstream text;
            text << file.rdbuf();
            const std::string content = text.str();
            std::smatch m;
            if (std::regex_search(content, m, listening))
                xDisplay_ = m[1];
        }
        // As in a desktop session, XWayland is up with its window manager (weston's,
        // started with the X server by this first client) before a program starts,
        // and frames windows.
        if (access((runtimeDir_ + "/" + socket_).c_str(), F_OK) == 0 &&
            (!xwayland || (!xDisplay_.empty() && WindowManagerRunning(xDisplay_) &&
                           WindowManagerFrames(xDisplay_, std::chrono::seconds(10))))) {
            running_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Compositor::~Compositor()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
}

std::vector<std::string> Compositor::SessionEnvironment() const
{
    return {"XDG_RUNTIME_DIR=" + runtimeDir_, "WAYLAND_DISPLAY=" + socket_, "XDG_SESSION_TYPE=wayland",
            xDisplay_.empty() ? std::string("DISPLAY") : "DISPLAY=" + xDisplay_, "QT_QPA_PLATFORM"};
}

bool Compositor::Available(bool xwayland)
{
    return HaveProgram("weston") && (!xwayland || HaveProgram("Xwayland"));
}

} // namespace zentrik::harness
