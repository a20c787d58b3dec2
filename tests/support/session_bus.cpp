/*
 * Gives a test its own D-Bus session bus and plays two desktop services on it, a status item
 * watcher and a notification server. SessionBus starts dbus-daemon, reads the address it prints
 * and opens a connection from a GLib main loop that runs on its own thread. The fakes export an
 * object there and then ask for their well-known name; from then on their callbacks run on the
 * loop thread, while the test reads what they recorded under a mutex. When start-up fails the
 * connection stays null and call() reports m_failure. The bus must outlive the fakes, whose
 * destructors still use it.
 */
#include "support/session_bus.h"

#include "support/child_output.h"

#include <fstream>
#include <future>

namespace velkar::test {

namespace {

    // GLib checks incoming calls against this description and refuses undeclared methods and wrong
    // argument types itself, so the callbacks unpack their arguments without testing them. A new
    // method needs an entry here as well as a branch in on_method.
    constexpr char const* WATCHER_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

    // The order of Notify's arguments matters beyond the signature: on_method picks the summary
    // and the body by their positions, 3 and 4.
    constexpr char const* NOTIFICATIONS_XML = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)xml";

    // Registers on the loop thread because GLib runs an object's callbacks in the main context
    // that was the thread's default at registration; from the test's thread they would go to a
    // loop that may not run. Returns 0 on failure, which the destructors take as nothing to undo.
    // The data pointer must stay valid until the object is unregistered.
    guint export_object(
        SessionBus& bus, char const* xml, char const* path, GDBusInterfaceVTable const* vtable, gpointer data)
    {
        guint id = 0;
        bus.on_loop([&] {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            id = g_dbus_connection_register_object(
                bus.connection(), path, node->interfaces[0], vtable, data, nullptr, nullptr);
            // The registration holds its own reference to the interface description, so the parsed
            // tree can go.
            g_dbus_node_info_unref(node);
        });
        return id;
    }

}

SessionBus::SessionBus()
{
    auto config = m_dir.path() / "session.conf";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the daemon reads it. unix:dir= lets the daemon choose the socket's name inside the
    // folder, which is why the address has to be read back from it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:dir="
                          << m_dir.path().string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    SpawnOptions options;
    options.program = "dbus-daemon";
    // --nofork keeps the daemon as the child held in m_daemon, and --print-address=1 writes the
    // address to standard output, which is piped.
    options.args = { "--config-file=" + config.string(), "--nofork", "--print-address=1" };
    options.stdout_mode = Stdio::Pipe;
    auto daemon = ChildProcess::spawn(options);
    if (!daemon) {
        m_failure = "dbus-daemon não iniciou: " + app_error_text(daemon.error());
        return;
    }
    m_daemon.emplace(std::move(*daemon));
    auto out = m_daemon->take_stdout();
    // The daemon prints its address when it is already listening, so having the line also means
    // that a client can connect.
    auto line = read_first_line(out);
    if (auto end = line.find('\n'); end != std::string::npos)
        line.resize(end);
    // An empty line means that the output ended without an address.
    if (line.empty()) {
        m_failure = "dbus-daemon não disse seu endereço";
        return;
    }

    // A context of its own keeps the bus independent of the default main loop, which the test may
    // use or leave idle.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] {
        // Makes this context the thread's default, so that what GLib sets up in jobs from on_loop
        // delivers its callbacks here.
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
    GError* error = nullptr;
    // The job may write to locals by reference because on_loop returns after it has run. The
    // message bus flag makes GLib introduce itself to the daemon, which gives the connection its
    // unique name.
    on_loop([&] {
        m_connection = g_dbus_connection_new_for_address_sync(line.c_str(),
            GDBusConnectionFlags(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    });
    if (!m_connection) {
        m_failure = std::string("sem conexão com o barramento: ") + (error ? error->message : "?");
        if (error)
            g_error_free(error);
        return;
    }
    // Set last, so an address is stored only when a connection to it has worked.
    m_address = line;
}

// The connection is closed while the loop still runs. The loop and its context are released after
// the join, since the thread pops the context as its last step. Start-up may have failed at any
// point, so each part is tested first.
SessionBus::~SessionBus()
{
    if (m_connection) {
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }
    if (m_loop) {
        g_main_loop_quit(m_loop);
        if (m_thread.joinable())
            m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
}

// Runs the job on the loop thread and waits for it. GLib runs it directly when the caller already
// is that thread, so nested use does not deadlock; otherwise it is queued, and a loop that has not
// begun yet picks it up when it starts. The loop must not have quit, or the wait would not end.
void SessionBus::on_loop(std::function<void()> job)
{
    std::promise<void> done;
    // Carries two pointers through GLib's single data argument; it can live on the stack because
    // this method waits.
    struct Call {
        std::function<void()>* job;
        std::promise<void>* done;
    } call { &job, &done };
    g_main_context_invoke(
        m_context,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            (*c->job)();
            // Must stay the last use of the call: the waiting thread may return right after it,
            // and its stack objects are gone then.
            c->done->set_value();
            // Makes the queued source run once.
            return G_SOURCE_REMOVE;
        },
        &call);
    done.get_future().wait();
}

// Flag 4 asks the bus not to queue the request when the name is taken, and reply 1 means that this
// connection is now its primary owner. A name held by another connection therefore gives false at
// once, and so does asking again for one already held here, which is answered with 4.
bool SessionBus::own_name(std::string const& name)
{
    GVariant* answer = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u));
    if (!answer)
        return false;
    guint32 reply = 0;
    g_variant_get(answer, "(u)", &reply);
    g_variant_unref(answer);
    return reply == 1;
}

// Blocks the calling thread until the reply, an error or the timeout. The fakes answer on the loop
// thread, so a call to one of them must come from another thread or it runs into the timeout. The
// caller owns the returned variant and must unref it; error_text is written only on failure.
GVariant* SessionBus::call(std::string const& destination, std::string const& path, std::string const& interface,
    std::string const& method, GVariant* args, std::string* error_text, std::chrono::milliseconds timeout)
{
    if (!m_connection) {
        // New arguments are floating and a real call would take them over. Sinking and dropping
        // the reference frees them here, so callers follow one ownership rule either way.
        if (args)
            g_variant_unref(g_variant_ref_sink(args));
        if (error_text)
            *error_text = m_failure;
        return nullptr;
    }
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(m_connection, destination.c_str(), path.c_str(), interface.c_str(),
        method.c_str(), args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr,
        &error);
    if (!answer && error_text)
        *error_text = error ? error->message : "?";
    if (error)
        g_error_free(error);
    return answer;
}

FakeWatcher::FakeWatcher(SessionBus& bus, bool host)
    : m_bus(bus)
    , m_host(host)
{
    static GDBusInterfaceVTable const VTABLE { on_method, on_property, nullptr, {} };
    // The object is exported before the name is requested, so a client that sees the name appear
    // finds the object in place.
    m_registration = export_object(bus, WATCHER_XML, "/StatusNotifierWatcher", &VTABLE, this);
    bus.own_name("org.kde.StatusNotifierWatcher");
}

FakeWatcher::~FakeWatcher()
{
    // Callbacks run on the loop thread too, so unregistering there cannot overlap one that still
    // uses this object.
    if (m_registration)
        m_bus.on_loop([this] { g_dbus_connection_unregister_object(m_bus.connection(), m_registration); });
}

std::vector<std::string> FakeWatcher::items() const
{
    std::scoped_lock lock(m_mutex);
    return m_items;
}

void FakeWatcher::on_method(GDBusConnection* connection, gchar const* sender, gchar const*, gchar const*,
    gchar const* method, GVariant* args, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<FakeWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        // Points into args, so it is copied before being stored. "/StatusNotifierItem" sent by
        // ":1.5" is recorded as ":1.5", while "org.example.Item" is recorded as given. A repeated
        // registration is listed again.
        char const* service = nullptr;
        g_variant_get(args, "(&s)", &service);
        // An item may give its object path instead of a name: then the sender is the name.
        std::string name = service && service[0] != '/' ? service : (sender ? sender : "");
        {
            std::scoped_lock lock(self->m_mutex);
            self->m_items.push_back(name);
        }
        // Sent after the lock is released, and before the reply to the caller.
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", name.c_str()), nullptr);
    }
    // Each call needs one reply or its sender waits until its timeout. Registering a host gets
    // this empty answer and leaves m_host as it was.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeWatcher::on_property(
    GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property, GError**, gpointer data)
{
    auto* self = static_cast<FakeWatcher*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(self->m_host);
    if (g_strcmp0(property, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    // What remains is the list of items, as GLib asks for declared properties only. The lock is
    // held while the list is built because items() reads it from the test's thread.
    std::scoped_lock lock(self->m_mutex);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (auto const& item : self->m_items)
        g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
}

FakeNotifications::FakeNotifications(SessionBus& bus, std::vector<std::string> capabilities)
    : m_bus(bus)
    , m_capabilities(std::move(capabilities))
{
    // No property callback is set because the interface declares no properties.
    static GDBusInterfaceVTable const VTABLE { on_method, nullptr, nullptr, {} };
    m_registration = export_object(bus, NOTIFICATIONS_XML, "/org/freedesktop/Notifications", &VTABLE, this);
    bus.own_name("org.freedesktop.Notifications");
}

FakeNotifications::~FakeNotifications()
{
    if (m_registration)
        m_bus.on_loop([this] { g_dbus_connection_unregister_object(m_bus.connection(), m_registration); });
}

std::vector<SeenNotification> FakeNotifications::seen() const
{
    std::scoped_lock lock(m_mutex);
    return m_seen;
}

void FakeNotifications::on_method(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method,
    GVariant* args, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<FakeNotifications*>(data);
    std::string_view name(method);
    if (name == "GetCapabilities") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        // Read without the lock: the list is set in the constructor and not changed by these
        // callbacks.
        for (auto const& cap : self->m_capabilities)
            g_variant_builder_add(&builder, "s", cap.c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "velkar-test", "velkar", "1", "1.2"));
    } else if (name == "Notify") {
        char const* app = nullptr;
        char const* summary = nullptr;
        char const* body = nullptr;
        // "&s" lends strings that live as long as args, so SeenNotification gets copies.
        g_variant_get_child(args, 0, "&s", &app);
        g_variant_get_child(args, 3, "&s", &summary);
        g_variant_get_child(args, 4, "&s", &body);
        guint32 id = 0;
        {
            std::scoped_lock lock(self->m_mutex);
            self->m_seen.push_back(SeenNotification { app ? app : "", summary ? summary : "", body ? body : "" });
            // The size after the insertion serves as the id: the first notification gets 1, never
            // 0, and id 3 is seen()[2]. replaces_id is not looked at, so a replacement is recorded
            // as a new entry with a new id.
            id = static_cast<guint32>(self->m_seen.size());
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
        // CloseNotification ends here: it gets an empty reply, no NotificationClosed signal
        // follows and the recorded entry stays.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

}
