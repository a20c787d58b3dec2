#pragma once

// A private D-Bus session bus for one test, and the desktop services a program finds on a real one: a tray
// host's StatusNotifierWatcher and a notification server. Both fakes keep what they were told.

#include "core/child_process.h"
#include "support/temp_dir.h"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkar::test {

/// `dbus-daemon` with a configuration of its own (no service activation, so nothing real starts behind a
/// test's back), and one connection of the test's, whose objects are served on a loop thread of their own.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(SessionBus const&) = delete;
    SessionBus& operator=(SessionBus const&) = delete;

    /// Empty when the daemon did not start (failure() says why).
    std::string const& address() const { return m_address; }
    std::string const& failure() const { return m_failure; }
    /// The test's connection; calls on it may come from any thread.
    GDBusConnection* connection() const { return m_connection; }

    /// Runs the job on the loop thread and waits: objects are served on the thread they were exported on.
    void on_loop(std::function<void()> job);

    /// Asks the bus for a well-known name on the test's connection; false when someone else has it.
    bool own_name(std::string const& name);

    /// A method call on the test's connection; the answer, or the error's text in `error`.
    GVariant* call(std::string const& destination, std::string const& path, std::string const& interface,
        std::string const& method, GVariant* args, std::string* error = nullptr,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

private:
    TempDir m_dir { "velkar-bus" };
    std::optional<ChildProcess> m_daemon;
    std::string m_address;
    std::string m_failure;
    GMainContext* m_context { nullptr };
    GMainLoop* m_loop { nullptr };
    std::thread m_thread;
    GDBusConnection* m_connection { nullptr };
};

/// org.kde.StatusNotifierWatcher as a tray host runs it.
class FakeWatcher {
public:
    /// `host`: whether a host that shows the items is said to be registered.
    FakeWatcher(SessionBus& bus, bool host = true);
    ~FakeWatcher();

    /// The bus names the items registered with.
    std::vector<std::string> items() const;

private:
    static void on_method(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant*,
        GDBusMethodInvocation*, gpointer);
    static GVariant* on_property(
        GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GError**, gpointer);

    SessionBus& m_bus;
    bool m_host;
    guint m_registration { 0 };
    mutable std::mutex m_mutex;
    std::vector<std::string> m_items;
};

struct SeenNotification {
    std::string app_name;
    std::string summary;
    std::string body;
};

/// org.freedesktop.Notifications, with the capabilities given (for instance "body-markup").
class FakeNotifications {
public:
    FakeNotifications(SessionBus& bus, std::vector<std::string> capabilities);
    ~FakeNotifications();

    std::vector<SeenNotification> seen() const;

private:
    static void on_method(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant*,
        GDBusMethodInvocation*, gpointer);

    SessionBus& m_bus;
    std::vector<std::string> m_capabilities;
    guint m_registration { 0 };
    mutable std::mutex m_mutex;
    std::vector<SeenNotification> m_seen;
};

}
