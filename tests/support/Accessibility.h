// Reading a running program's widgets over the accessibility bus, as a screen
// reader does. AccessibilityBus gives the test a private session bus on which
// accessibility is switched on; programs started after it (they inherit its
// environment) expose their widgets there, and Accessible reads them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;

namespace zentrik::harness
{

class AccessibilityBus
{
public:
    // Starts a session bus for this process and the programs it starts
    // (DBUS_SESSION_BUS_ADDRESS), and asks its accessibility bus to switch
    // accessibility on, as a screen reader does. Running() tells whether it did.
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool Running() const { return running_; }
    static bool Available(); // the bus daemon and the accessibility bus launcher are installed

private:
    pid_t pid_ = -1;
    bool running_ = false;
    std::string runtimeDir_;
};

// One accessible object of another program. Every read is a query to that
// program (nothing is cached), answered by its user-interface thread.
class Accessible
{
public:
    Accessible() = default;
    explicit Accessible(AtspiAccessible* object); // takes the reference
    ~Accessible();
    Accessible(const Accessible& other);
    Accessible& operator=(Accessible other) noexcept;

    explicit operator bool() const { return object_ != nullptr; }

    std::string Name() const;
    std::string Role() const; // the role's name: "frame", "label", "scroll bar", "push button", ...
    std::string Text() const; // its text interface's whole text; empty without one
    std::optional<double> Value() const; // its value interface's current value
    std::vector<Accessible> Children() const;
    bool Press() const;                           // a button's press; false when it has none
    std::vector<std::string> Actions() const;     // names of its actions ("Press", "SetFocus", ...)
    bool DoAction(const std::string& name) const; // false when it has no such action
    bool Focusable() const;                       // its state set holds "focusable"
    bool Showing() const;                         // its state set holds "showing" (on screen now)
    // Its place and size on the screen, as the program reports them; a
    // Wayland client knows no place of its own and reports its size alone.
    struct Extents {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    std::optional<Extents> ScreenExtents() const;
    pid_t ProcessId() const; // of the program that owns it

    // Every object under this one (itself included) whose name and role equal
    // the given ones; an empty name or role matches any.
    std::vector<Accessible> FindAll(const std::string& name, const std::string& role) const;
    Accessible Find(const std::string& name, const std::string& role) const;

private:
    friend Accessible FindApplication(pid_t pid, std::chrono::milliseconds timeout);
    AtspiAccessible* object_ = nullptr;
};

// The popup menus that programs open, as a screen reader learns of them: from
// the events the programs send (a toolkit does not list its popups among the
// application's children). Watches from its construction on.
class PopupMenus
{
public:
    PopupMenus();
    ~PopupMenus();
    PopupMenus(const PopupMenus&) = delete;
    PopupMenus& operator=(const PopupMenus&) = delete;

    // The last popup menu of process pid shown since construction that is still
    // showing; an empty one when none is. Takes the events that have arrived.
    Accessible Last(pid_t pid);
};

// The application object of the running process pid, once it has registered
// on the accessibility bus; an empty one when timeout passes first.
Accessible FindApplication(pid_t pid, std::chrono::milliseconds timeout);

// How long query takes to run; for response times of the program under test.
template <typename Query> std::chrono::duration<double, std::milli> TimeQuery(Query&& query)
{
    const auto start = std::chrono::steady_clock::now();
    query();
    return std::chrono::steady_clock::now() - start;
}

} // namespace zentrik::harness
