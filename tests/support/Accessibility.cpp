/*
 * Starts a private D-Bus session bus with accessibility switched on, and reads a running program's
 * accessibility tree through libatspi for tests. AccessibilityBus changes the process environment
 * (XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS), so later connections find the accessibility bus
 * through this session bus. Accessible holds one reference to an AtspiAccessible and answers name,
 * role, text, value, state, action and tree-search queries; on a null object each answers with an
 * empty string, nullopt, false, 0 or an empty list. FindApplication polls the desktop for a
 * program by process id. PopupMenus collects showing-state events into a process-wide list that
 * Last searches before falling back to the program's tree.
 */
#include "Accessibility.h"

#include "XServer.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace zentrik::harness
{

namespace
{

// Only Available checks for it; per the constructor's comment, the session bus starts it.
constexpr const char* BusLauncher = "/usr/libexec/at-spi-bus-launcher";

// Takes ownership of a GLib-allocated string: copies it, frees it, and turns null into an empty
// string, so callers must not free the pointer themselves.
std::string Take(gchar* text)
{
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// Asks the session bus's accessibility service to switch accessibility on.
bool EnableAccessibility(const std::string& address)
{
    GError* error = nullptr;
    // Connects as a client of a message bus, so the connection registers with the bus before any
    // call is made on it.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    // Sets org.a11y.Status.IsEnabled to true through the standard Properties interface, waiting up
    // to 30000 ms; any reply counts as success and the error itself is discarded.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    const bool done = reply != nullptr;
    if (reply != nullptr)
        g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
    return done;
}

void InitOnce()
{
    // The static initialiser runs once per process, whichever of PopupMenus or FindApplication
    // calls first.
    static const bool initialised = [] {
        atspi_init();
        // A screen reader waits on a slow program; the time is what is measured.
        atspi_set_timeout(60000, 60000);
        return true;
    }();
    (void)initialised;
}

} // namespace

AccessibilityBus::AccessibilityBus()
{
    // Without either program nothing is created, so the destructor has nothing to undo.
    if (!Available())
        return;
    // Sockets go where temporary files go: TMPDIR, else /tmp (which may be
    // read-only, as in a test guest).
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // The accessibility bus puts its socket in $XDG_RUNTIME_DIR/at-spi, or without
    // one in ~/.cache/at-spi, where every other test's bus of the same user would
    // replace it (and remove it on leaving): a runtime directory of its own.
    std::string runtime = dir + "/zentrik-a11y.XXXXXX";
    // mkdtemp rewrites the XXXXXX in the string's own buffer, giving the created directory's name.
    if (mkdtemp(runtime.data()) == nullptr)
        return;
    // Recorded before any later step can fail, so the destructor removes the directory in every
    // case.
    runtimeDir_ = runtime;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // dbus-daemon writes its address to the descriptor number given in --print-address, here the
    // pipe's write end.
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // The bus, the launcher it starts and the accessibility bus end with the test.
    pid_ = StartHelper({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:tmpdir=" + dir,
                        "--print-address=" + std::to_string(fds[1])},
                       {}, fds[0]);
    // The parent's copy of the write end is closed at once, leaving only the daemon's copy to
    // deliver the address.
    close(fds[1]);
    const std::string address = pid_ > 0 ? ReadLine(fds[0], std::chrono::seconds(30)) : std::string();
    close(fds[0]);
    // On failure XDG_RUNTIME_DIR stays changed and running_ is not set here.
    if (address.empty())
        return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // Removes any inherited direct address of an accessibility bus, so the one behind this session
    // bus is used.
    unsetenv("AT_SPI_BUS_ADDRESS");
    // True only when the property call got a reply.
    running_ = EnableAccessibility(address);
}

AccessibilityBus::~AccessibilityBus()
{
    if (pid_ > 0) {
        // waitpid reaps the daemon after SIGTERM so no zombie outlives the test.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
}

bool AccessibilityBus::Available()
{
    return HaveProgram("dbus-daemon") && access(BusLauncher, X_OK) == 0;
}

// Adopts the caller's reference without adding one; the destructor releases it.
Accessible::Accessible(AtspiAccessible* object) : object_(object) {}

Accessible::~Accessible()
{
    if (object_ != nullptr)
        g_object_unref(object_);
}

// A copy adds a reference, so each Accessible releases exactly one.
Accessible::Accessible(const Accessible& other) : object_(other.object_)
{
    if (object_ != nullptr)
        g_object_ref(object_);
}

// Copy-and-swap: the by-value parameter gets the old object and releases it when it goes out of
// scope.
Accessible& Accessible::operator=(Accessible other) noexcept
{
    std::swap(object_, other.object_);
    return *this;
}

std::string Accessible::Name() const
{
    return object_ != nullptr ? Take(atspi_accessible_get_name(object_, nullptr)) : "";
}

std::string Accessible::Role() const
{
    if (object_ == nullptr)
        return "";
    // libatspi names this role "push button" in Debian 12 (2.46) and "button" in
    // Debian 13 (2.56); the role itself, and what the program reports, is the same.
    if (atspi_accessible_get_role(object_, nullptr) == ATSPI_ROLE_PUSH_BUTTON)
        return "push button";
    return Take(atspi_accessible_get_role_name(object_, nullptr));
}

std::string Accessible::Text() const
{
    if (object_ == nullptr)
        return "";
    AtspiText* text = atspi_accessible_get_text_iface(object_);
    if (text == nullptr)
        return "";
    // The range 0 to -1 asks for the whole text.
    std::string result = Take(atspi_text_get_text(text, 0, -1, nullptr));
    g_object_unref(text);
    return result;
}

std::optional<double> Accessible::Value() const
{
    if (object_ == nullptr)
        return std::nullopt;
    AtspiValue* value = atspi_accessible_get_value_iface(object_);
    if (value == nullptr)
        return std::nullopt;
    GError* error = nullptr;
    // Failure is judged by the error, not the number, since 0 is a valid current value.
    const double current = atspi_value_get_current_value(value, &error);
    g_object_unref(value);
    const bool failed = error != nullptr;
    g_clear_error(&error);
    return failed ? std::nullopt : std::optional<double>(current);
}

bool Accessible::Press() const
{
    return DoAction("Press");
}

std::vector<Accessible> Accessible::Children() const
{
    std::vector<Accessible> children;
    if (object_ == nullptr)
        return children;
    const int count = atspi_accessible_get_child_count(object_, nullptr);
    // Null children are skipped, so the result can be shorter than count; a negative count gives
    // an empty list.
    for (int i = 0; i < count; ++i)
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object_, i, nullptr))
            children.emplace_back(child);
    return children;
}

std::vector<std::string> Accessible::Actions() const
{
    std::vector<std::string> names;
    AtspiAction* action = object_ != nullptr ? atspi_accessible_get_action_iface(object_) : nullptr;
    if (action == nullptr)
        return names;
    const int count = atspi_action_get_n_actions(action, nullptr);
    for (int i = 0; i < count; ++i)
        names.push_back(Take(atspi_action_get_action_name(action, i, nullptr)));
    g_object_unref(action);
    return names;
}

bool Accessible::DoAction(const std::string& name) const
{
    AtspiAction* action = object_ != nullptr ? atspi_accessible_get_action_iface(object_) : nullptr;
    if (action == nullptr)
        return false;
    bool done = false;
    const int count = atspi_action_get_n_actions(action, nullptr);
    // Tries each action with the matching name until one succeeds; if two actions are named
    // "Press" and the first fails, the second is tried.
    for (int i = 0; i < count && !done; ++i)
        if (Take(atspi_action_get_action_name(action, i, nullptr)) == name)
            done = atspi_action_do_action(action, i, nullptr) != FALSE;
    g_object_unref(action);
    return done;
}

namespace
{

bool HasState(AtspiAccessible* object, AtspiStateType state)
{
    if (object == nullptr)
        return false;
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    // Missing state set counts as not having the state.
    const bool has = states != nullptr && atspi_state_set_contains(states, state);
    if (states != nullptr)
        g_object_unref(states);
    return has;
}

} // namespace

bool Accessible::Focusable() const
{
    return HasState(object_, ATSPI_STATE_FOCUSABLE);
}

bool Accessible::Showing() const
{
    return HasState(object_, ATSPI_STATE_SHOWING);
}

std::optional<Accessible::Extents> Accessible::ScreenExtents() const
{
    AtspiComponent* component = object_ != nullptr ? atspi_accessible_get_component_iface(object_) : nullptr;
    if (component == nullptr)
        return std::nullopt;
    GError* error = nullptr;
    // Coordinates are screen-relative; any error is reported only as nullopt.
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    g_clear_error(&error);
    if (rect == nullptr)
        return std::nullopt;
    const Extents extents{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    return extents;
}

std::vector<Accessible> Accessible::FindAll(const std::string& name, const std::string& role) const
{
    std::vector<Accessible> found;
    if (object_ == nullptr)
        return found;
    // Depth-first, each node before its descendants; an empty name or role matches anything, so
    // FindAll("", "menu") returns every menu in tree order.
    if ((name.empty() || Name() == name) && (role.empty() || Role() == role))
        found.push_back(*this);
    for (const Accessible& child : Children()) {
        auto below = child.FindAll(name, role);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

Accessible Accessible::Find(const std::string& name, const std::string& role) const
{
    auto found = FindAll(name, role);
    // The whole tree is still searched even when the root itself matches.
    return found.empty() ? Accessible() : found.front();
}

pid_t Accessible::ProcessId() const
{
    return object_ != nullptr ? static_cast<pid_t>(atspi_accessible_get_process_id(object_, nullptr)) : 0;
}

namespace
{

std::vector<Accessible>& ShownMenus()
{
    // Shared by OnShowing and every PopupMenus; entries keep their references until cleared.
    static std::vector<Accessible> menus;
    return menus;
}

// The listener owns each event it is given.
void OnShowing(const AtspiEvent* event)
{
    // A nonzero detail1 means the showing state was set, not cleared.
    if (event->source != nullptr && event->detail1 != 0) {
        const AtspiRole role = atspi_accessible_get_role(event->source, nullptr);
        if (role == ATSPI_ROLE_POPUP_MENU || role == ATSPI_ROLE_MENU)
            ShownMenus().emplace_back(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
    }
    g_boxed_free(ATSPI_TYPE_EVENT, const_cast<AtspiEvent*>(event));
}

} // namespace

PopupMenus::PopupMenus()
{
    InitOnce();
    // Drops menus recorded under an earlier instance, as the list is process-wide.
    ShownMenus().clear();
    atspi_event_listener_register_no_data(OnShowing, nullptr, "object:state-changed:showing", nullptr);
}

PopupMenus::~PopupMenus()
{
    atspi_event_listener_deregister_no_data(OnShowing, "object:state-changed:showing", nullptr);
    ShownMenus().clear();
}

Accessible PopupMenus::Last(pid_t pid)
{
    // Handles every pending event without blocking, so menus shown since the last call are
    // recorded before the search.
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
    // An event tells that a menu was shown; its state now tells whether it still is.
    const auto& menus = ShownMenus();
    // Newest first; a recorded menu counts only if it belongs to pid and still shows.
    for (auto it = menus.rbegin(); it != menus.rend(); ++it)
        if (it->ProcessId() == pid && it->Showing())
            return *it;
    // A toolkit that lists its open popups among the application's objects shows one
    // opened before the events were listened to there.
    const Accessible desktop(atspi_get_desktop(0));
    for (const Accessible& app : desktop.Children())
        if (app.ProcessId() == pid)
            for (const char* role : {"popup menu", "menu"})
                for (const Accessible& menu : app.FindAll("", role))
                    if (menu.Showing())
                        return menu;
    return {};
}

Accessible FindApplication(pid_t pid, std::chrono::milliseconds timeout)
{
    InitOnce();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The desktop's children are read afresh on each pass, every 50 ms until the deadline; a
        // zero timeout gives a single pass.
        const Accessible desktop(atspi_get_desktop(0));
        for (const Accessible& app : desktop.Children())
            if (app.ProcessId() == pid) {
                // Every read of the program's objects asks the program.
                atspi_accessible_set_cache_mask(app.object_, ATSPI_CACHE_NONE);
                return app;
            }
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace zentrik::harness
