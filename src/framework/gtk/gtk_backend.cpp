#include "framework/gtk/gtk_backend.h"

#include "core/child_process.h"
#include "core/fatal.h"
#include "framework/detail.h"
#include "framework/gtk/desktop_plugins.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/shape.h>

#include <atomic>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velkar::framework::gtk {

namespace {

using detail::AppCore;
using detail::WindowCore;

/// How long a window shown before its page has loaded waits for the load.
constexpr guint SHOW_WAIT_MS = 1000;

/// Owns one reference of a GObject.
template<typename T>
class GPtr {
public:
    GPtr() = default;
    explicit GPtr(T* object)
        : m_object(object)
    {
    }
    GPtr(GPtr const& other)
        : m_object(other.m_object ? static_cast<T*>(g_object_ref(other.m_object)) : nullptr)
    {
    }
    GPtr(GPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GPtr& operator=(GPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GPtr()
    {
        if (m_object)
            g_object_unref(m_object);
    }
    static GPtr ref(T* object) { return GPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object { nullptr };
};

/// Physical pixels per logical pixel: the X resource Xft.dpi over 96, 1.0 when unset or odd.
double screen_scale()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return 1.0;
    char* resources = XResourceManagerString(GDK_DISPLAY_XDISPLAY(display));
    if (!resources)
        return 1.0;
    std::string_view text(resources);
    auto at = text.find("Xft.dpi:");
    if (at == std::string_view::npos)
        return 1.0;
    auto value = text.substr(at + 8);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    double dpi = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
    (void)end;
    if (ec != std::errc() || dpi < 48 || dpi > 960)
        return 1.0;
    return dpi / 96.0;
}

/// Software rendering is far cheaper than GL emulation when there is no GPU to render with.
bool has_gpu()
{
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD"))
            return true;
    return false;
}

bool is_our_page(AppCore const& core, std::string_view uri)
{
    if (uri.starts_with(std::string(detail::APP_ORIGIN) + "/"))
        return true;
    auto const& dev = core.context.config.dev_url;
    return dev && !dev->empty() && (uri == *dev || uri.starts_with(*dev + "/"));
}

/// Our live web views, for a new one to share their web process ("related-view"): every page of ours is one
/// origin running one bundle, and a process of its own per floating window costs its start at each opening
/// (a quarter of a CPU second for the control bar at every recording) and its own heap and timers after.
class RelatedViews {
public:
    /// A live view of ours with a reference taken, or null when there is none.
    WebKitWebView* any()
    {
        for (auto it = m_views.begin(); it != m_views.end();) {
            if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(it->get())))
                return view;
            g_weak_ref_clear(it->get());
            it = m_views.erase(it);
        }
        return nullptr;
    }
    void add(WebKitWebView* view)
    {
        auto& ref = m_views.emplace_back(std::make_unique<GWeakRef>());
        g_weak_ref_init(ref.get(), view);
    }

private:
    std::vector<std::unique_ptr<GWeakRef>> m_views;
};

RelatedViews& related_views()
{
    static auto* views = new RelatedViews; // Main thread only; never destroyed, like the web context.
    return *views;
}

class GtkBackend;

class GtkNativeWindow final : public detail::NativeWindow {
public:
    // The core outlives its native windows (App tears them down), and a window's core outlives it while it has
    // a widget; after "destroy" nothing here touches either.
    GtkNativeWindow(AppCore* app, WindowCore* core)
        : m_app(app)
        , m_core(core)
    {
    }
    ~GtkNativeWindow() override { teardown(); }

    Result<void> build(WebKitWebContext* context, WindowOptions const& options);

    // A window shown before its page has loaded appears once the load has finished (after SHOW_WAIT_MS
    // at the latest). Mapped earlier, its first draw makes WebKit wait on this thread for the web
    // process's picture, while that page still waits on this thread for its document: every window of
    // the program stood still for half a second, at each start of a recording (the control bar).
    Result<void> show() override
    {
        main();
        if (!m_loaded) {
            m_show_pending = true;
            if (!m_show_timer)
                m_show_timer = g_timeout_add(SHOW_WAIT_MS, on_show_wait, this);
            update_snapshot();
            return {};
        }
        show_now();
        return {};
    }
    Result<void> hide() override
    {
        main();
        cancel_pending_show();
        gtk_widget_hide(GTK_WIDGET(m_window));
        update_snapshot();
        return {};
    }
    Result<void> minimize() override
    {
        main();
        gtk_window_iconify(m_window);
        return {};
    }
    Result<void> unminimize() override
    {
        main();
        gtk_window_deiconify(m_window);
        return {};
    }
    Result<void> maximize() override
    {
        main();
        gtk_window_maximize(m_window);
        return {};
    }
    Result<void> unmaximize() override
    {
        main();
        gtk_window_unmaximize(m_window);
        return {};
    }
    Result<void> focus() override
    {
        main();
        if (m_show_pending) {
            m_focus_pending = true; // Presenting would map it at once.
            return {};
        }
        present();
        return {};
    }
    void present()
    {
        // With the server's time the window manager's focus-stealing prevention lets the request through.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (gdk && GDK_IS_X11_WINDOW(gdk))
            gtk_window_present_with_time(m_window, gdk_x11_get_server_time(gdk));
        else
            gtk_window_present(m_window);
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
    }
    void destroy() override
    {
        main();
        if (m_window)
            gtk_widget_destroy(GTK_WIDGET(m_window)); // "destroy" reports to the core and forgets the widget.
    }
    Result<void> set_size(int width, int height) override
    {
        main();
        width = std::max(width, 1);
        height = std::max(height, 1);
        if (!m_resizable)
            hold_size(width, height);
        gtk_window_resize(m_window, width, height);
        return {};
    }
    Result<void> set_min_size(std::optional<std::pair<int, int>> size) override
    {
        main();
        m_min_size = size;
        if (m_resizable)
            apply_size_hints();
        return {};
    }
    Result<void> set_position(int x, int y) override
    {
        main();
        gtk_window_move(m_window, x, y);
        return {};
    }
    Result<void> set_title(std::string const& title) override
    {
        main();
        gtk_window_set_title(m_window, title.c_str());
        return {};
    }
    Result<void> set_always_on_top(bool on_top) override
    {
        main();
        gtk_window_set_keep_above(m_window, on_top);
        return {};
    }
    Result<void> set_decorations(bool decorations) override
    {
        main();
        gtk_window_set_decorated(m_window, decorations);
        return {};
    }
    Result<void> set_skip_taskbar(bool skip) override
    {
        main();
        gtk_window_set_skip_taskbar_hint(m_window, skip);
        gtk_window_set_skip_pager_hint(m_window, skip);
        return {};
    }
    Result<void> set_resizable(bool resizable) override
    {
        main();
        m_resizable = resizable;
        if (!resizable) {
            int width = 0;
            int height = 0;
            gtk_window_get_size(m_window, &width, &height);
            hold_size(width, height);
        } else {
            apply_size_hints();
        }
        return {};
    }
    Result<void> set_ignore_cursor_events(bool ignore) override
    {
        main();
        m_ignore_cursor = ignore;
        apply_input_shape();
        return {};
    }
    Result<void> set_shape(std::optional<std::vector<Rect>> const& rectangles) override
    {
        main();
        m_shape = rectangles;
        apply_shape();
        return {};
    }
    Result<void> start_dragging() override
    {
        main();
        if (!m_press)
            return fail(AppError::invalid("nenhum clique para arrastar a janela"));
        gtk_window_begin_move_drag(m_window, 1, m_press->x, m_press->y, m_press->time);
        return {};
    }
    Result<void> toggle_maximize() override
    {
        main();
        if (gtk_window_is_maximized(m_window))
            gtk_window_unmaximize(m_window);
        else
            gtk_window_maximize(m_window);
        return {};
    }
    void replace_bridge_script(std::string const& source) override
    {
        main();
        webkit_user_content_manager_remove_all_scripts(m_manager.get());
        add_bridge_script(source);
    }
    Result<void> eval(std::string const& script) override
    {
        main();
        webkit_web_view_evaluate_javascript(
            m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
        return {};
    }

private:
    struct Press {
        int x;
        int y;
        guint32 time;
    };

    void main() const { m_app->assert_main_thread("a GTK window operation"); }

    // A fixed-size window stays resizable for GTK and is held by equal minimum and maximum hints instead: GTK
    // sizes a non-resizable window to its content's natural size, and a web view's natural height is the
    // height it last had, so such a window could grow but never shrink back.
    void hold_size(int width, int height)
    {
        GdkGeometry geometry {};
        geometry.min_width = geometry.max_width = width;
        geometry.min_height = geometry.max_height = height;
        gtk_window_set_geometry_hints(m_window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }

    void apply_size_hints()
    {
        GdkGeometry geometry {};
        int hints = 0;
        if (m_min_size) {
            geometry.min_width = m_min_size->first;
            geometry.min_height = m_min_size->second;
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (m_max_size) {
            geometry.max_width = m_max_size->first;
            geometry.max_height = m_max_size->second;
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(m_window, nullptr, &geometry, GdkWindowHints(hints));
    }

    void apply_input_shape()
    {
        // Kept by GTK and applied again on every realize and resize.
        if (m_ignore_cursor) {
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(GTK_WIDGET(m_window), empty);
            cairo_region_destroy(empty);
        } else {
            gtk_widget_input_shape_combine_region(GTK_WIDGET(m_window), nullptr);
        }
    }

    void apply_shape()
    {
        // Kept by GTK like the input shape: an XShape bounding region, so pixels outside it are never drawn
        // over the screen, composited or not.
        if (!m_shape) {
            gtk_widget_shape_combine_region(GTK_WIDGET(m_window), nullptr);
            return;
        }
        cairo_region_t* region = cairo_region_create();
        for (auto const& r : *m_shape) {
            if (r.width <= 0 || r.height <= 0)
                continue;
            cairo_rectangle_int_t rectangle { r.x, r.y, r.width, r.height };
            cairo_region_union_rectangle(region, &rectangle);
        }
        gtk_widget_shape_combine_region(GTK_WIDGET(m_window), region);
        // GDK leaves the previous shape in place when a window that had one is given an empty region: set the
        // empty shape on the X window itself (GTK still keeps the region for a later realize).
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (cairo_region_is_empty(region) && gdk && GDK_IS_X11_WINDOW(gdk))
            XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, nullptr, 0,
                ShapeSet, YXBanded);
        cairo_region_destroy(region);
    }

    void apply_functions()
    {
        // What the window manager offers on the frame and through its keys; only reachable once realised.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (!gdk || (m_minimizable && m_maximizable))
            return;
        int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
        if (m_resizable)
            functions |= GDK_FUNC_RESIZE;
        if (m_minimizable)
            functions |= GDK_FUNC_MINIMIZE;
        if (m_maximizable)
            functions |= GDK_FUNC_MAXIMIZE;
        gdk_window_set_functions(gdk, GdkWMFunction(functions));
    }

    void show_now()
    {
        bool const focus = m_focus_pending;
        cancel_pending_show();
        if (!m_window)
            return;
        gtk_widget_show_all(GTK_WIDGET(m_window));
        if (m_ignore_cursor)
            apply_input_shape();
        if (focus)
            present();
        update_snapshot();
    }
    void cancel_pending_show()
    {
        m_show_pending = false;
        m_focus_pending = false;
        if (m_show_timer)
            g_source_remove(std::exchange(m_show_timer, 0));
    }
    static gboolean on_show_wait(gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->m_show_timer = 0;
        self->show_now();
        return G_SOURCE_REMOVE;
    }

    void update_snapshot()
    {
        if (!m_window)
            return;
        int width = 0;
        int height = 0;
        int x = 0;
        int y = 0;
        gtk_window_get_size(m_window, &width, &height);
        gtk_window_get_position(m_window, &x, &y);
        bool visible = m_show_pending || gtk_widget_get_visible(GTK_WIDGET(m_window));
        bool focused = gtk_window_is_active(m_window);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
        bool minimized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
        std::uint64_t xid = (gdk && GDK_IS_X11_WINDOW(gdk)) ? GDK_WINDOW_XID(gdk) : 0;
        m_core->update_snapshot([&](detail::WindowSnapshot& s) {
            s.visible = visible;
            s.focused = focused;
            s.minimized = minimized;
            s.inner_size = Size { static_cast<double>(width), static_cast<double>(height), false };
            s.outer_position = Position { static_cast<double>(x), static_cast<double>(y), false };
            s.native_handle = xid;
        });
    }

    void teardown()
    {
        cancel_pending_show();
        if (!m_window)
            return;
        GtkWindow* window = std::exchange(m_window, nullptr);
        g_signal_handlers_disconnect_by_data(window, this);
        if (m_view)
            g_signal_handlers_disconnect_by_data(m_view, this);
        if (m_manager)
            g_signal_handlers_disconnect_by_data(m_manager.get(), this);
        gtk_widget_destroy(GTK_WIDGET(window));
    }

    // Signal handlers.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->m_app->window_close_requested(*self->m_core);
        return TRUE; // Destroying is ours to decide.
    }
    static void on_destroy(GtkWidget*, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->cancel_pending_show();
        GtkWindow* window = std::exchange(self->m_window, nullptr);
        if (!window)
            return;
        g_signal_handlers_disconnect_by_data(window, self);
        if (self->m_view)
            g_signal_handlers_disconnect_by_data(self->m_view, self);
        if (self->m_manager)
            g_signal_handlers_disconnect_by_data(self->m_manager.get(), self);
        self->m_view = nullptr;
        self->m_app->window_destroyed(*self->m_core);
    }
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        auto before = self->m_core->read_snapshot();
        self->update_snapshot();
        auto after = self->m_core->read_snapshot();
        if (before.outer_position != after.outer_position)
            self->m_app->window_event(*self->m_core, WindowEventKind::Moved);
        if (before.inner_size != after.inner_size)
            self->m_app->window_event(*self->m_core, WindowEventKind::Resized);
        return FALSE;
    }
    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->update_snapshot();
        self->m_app->window_event(*self->m_core, event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused);
        return FALSE;
    }
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer data)
    {
        static_cast<GtkNativeWindow*>(data)->update_snapshot();
        return FALSE;
    }
    static void on_map_changed(GtkWidget*, gpointer data) { static_cast<GtkNativeWindow*>(data)->update_snapshot(); }
    static void on_realize(GtkWidget*, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->apply_input_shape();
        self->apply_functions();
        self->update_snapshot();
    }
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data)
    {
        if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
            static_cast<GtkNativeWindow*>(data)->m_press
                = Press { static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time };
        }
        return FALSE;
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        if (event == WEBKIT_LOAD_COMMITTED)
            self->m_app->page_committed(*self->m_core);
        else if (event == WEBKIT_LOAD_FINISHED) {
            self->m_loaded = true;
            if (self->m_show_pending)
                self->show_now();
            self->m_app->window_event(*self->m_core, WindowEventKind::Loaded);
        }
    }
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
        gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            auto* request = webkit_navigation_action_get_request(navigation);
            char const* uri = webkit_uri_request_get_uri(request);
            if (uri && is_our_page(*self->m_app, uri)) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
        }
        // Anything else (other sites, dropped files, new windows) goes nowhere; links out use open_external.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        char const* uri = webkit_web_view_get_uri(view);
        bool ours = uri && is_our_page(*self->m_app, uri);
        bool camera = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)
            && webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))
            && !webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
        bool devices = WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
        if (ours && (camera || devices))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->handle_message(value, reply);
        return TRUE;
    }

    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

    void add_bridge_script(std::string const& source)
    {
        // Top frame only: frames never see the key.
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_manager.get(), script);
        webkit_user_script_unref(script);
    }

    AppCore* m_app;
    WindowCore* m_core;
    GtkWindow* m_window { nullptr };
    WebKitWebView* m_view { nullptr };
    GPtr<WebKitUserContentManager> m_manager;
    bool m_ignore_cursor { false };
    bool m_loaded { false }; ///< the page's first load has finished
    bool m_show_pending { false }; ///< shown before that: maps when it finishes
    bool m_focus_pending { false }; ///< and given the focus then
    guint m_show_timer { 0 };
    std::optional<std::vector<Rect>> m_shape;
    bool m_minimizable { true };
    bool m_maximizable { true };
    bool m_resizable { true };
    std::optional<std::pair<int, int>> m_min_size;
    std::optional<std::pair<int, int>> m_max_size;
    std::optional<Press> m_press;
};

/// A reply object kept alive until the page's call is answered, answered on the main thread.
struct PendingCall {
    PendingCall(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r))
        , context(GPtr<JSCContext>::ref(c))
    {
    }
    PendingCall(PendingCall const&) = delete;
    PendingCall& operator=(PendingCall const&) = delete;
    ~PendingCall() { webkit_script_message_reply_unref(reply); }
    WebKitScriptMessageReply* reply;
    GPtr<JSCContext> context;
};

void GtkNativeWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply)
{
    auto call = std::make_shared<PendingCall>(reply, jsc_value_get_context(value));
    std::weak_ptr<AppCore> weak = m_app->weak_from_this();
    auto state = std::make_shared<detail::ReplyState>();
    state->send = [weak, call](std::string envelope) {
        auto app = weak.lock();
        if (!app)
            return;
        auto answer = [call, envelope = std::move(envelope)] {
            GPtr<JSCValue> text(jsc_value_new_string(call->context.get(), envelope.c_str()));
            webkit_script_message_reply_return_value(call->reply, text.get());
        };
        if (app->on_main_thread())
            answer();
        else
            (void)app->post(std::move(answer));
    };

    // Calls count only from our own page, in the window's top frame (only it has the key).
    char const* uri = webkit_web_view_get_uri(m_view);
    if (!uri || !is_our_page(*m_app, uri) || !jsc_value_is_string(value)) {
        Responder(state).reject("chamada recusada");
        return;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    m_app->handle_ipc_message(*m_core, message, std::move(state));
}

Result<void> GtkNativeWindow::build(WebKitWebContext* context, WindowOptions const& options)
{
    m_manager = GPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    g_signal_connect(m_manager.get(), "script-message-with-reply-received::vlk", G_CALLBACK(on_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(m_manager.get(), "vlk", nullptr))
        return fail(AppError::invalid("não foi possível ligar a página ao programa"));
    add_bridge_script(m_app->bridge_script(*m_core));

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, m_app->context.config.dev_url.has_value());
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (!has_gpu())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    if (WebKitWebView* related = related_views().any()) {
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
            m_manager.get(), "settings", settings, nullptr));
        g_object_unref(related);
    } else {
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
            m_manager.get(), "settings", settings, nullptr));
    }
    related_views().add(m_view);
    g_object_unref(settings);
    g_object_set_data_full(G_OBJECT(m_view), "velkar-label", g_strdup(options.label.c_str()), g_free);

    m_window = GTK_WINDOW(gtk_window_new(options.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
    m_minimizable = options.minimizable;
    m_maximizable = options.maximizable;
    m_resizable = options.resizable;
    gtk_window_set_title(m_window, options.title.c_str());
    gtk_window_set_decorated(m_window, options.decorations);
    gtk_window_set_keep_above(m_window, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(m_window, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(m_window, options.skip_taskbar);
    gtk_window_set_deletable(m_window, options.closable);
    // Not focused when it appears; it can still take the focus later (a click, set_focus).
    gtk_window_set_focus_on_map(m_window, options.focus);
    int width = static_cast<int>(options.size.width);
    int height = static_cast<int>(options.size.height);
    gtk_window_set_default_size(m_window, std::max(width, 1), std::max(height, 1));
    if (options.min_size)
        m_min_size = std::pair { static_cast<int>(options.min_size->width), static_cast<int>(options.min_size->height) };
    if (options.max_size)
        m_max_size = std::pair { static_cast<int>(options.max_size->width), static_cast<int>(options.max_size->height) };
    if (options.resizable)
        apply_size_hints();
    else
        hold_size(std::max(width, 1), std::max(height, 1));
    if (options.position)
        gtk_window_move(m_window, static_cast<int>(options.position->x), static_cast<int>(options.position->y));
    else if (options.center)
        gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);

    GdkRGBA background { 1, 1, 1, 1 };
    if (options.background)
        background = GdkRGBA { options.background->red / 255.0, options.background->green / 255.0,
            options.background->blue / 255.0, options.background->alpha / 255.0 };
    if (options.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(m_window));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(GTK_WIDGET(m_window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
        background = GdkRGBA { 0, 0, 0, 0 };
    }
    webkit_web_view_set_background_color(m_view, &background);
    if (!options.transparent && options.background) {
        // The window paints before the web view's first frame: give it the page's colour too, so the theme's
        // light background never flashes up under a dark page.
        auto const& c = *options.background;
        auto css = fmt::format("window {{ background-color: #{:02x}{:02x}{:02x}; }}", c.red, c.green, c.blue);
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_window)),
            GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
    }
    if (m_core->scale != 1.0)
        webkit_web_view_set_zoom_level(m_view, m_core->scale);
    m_ignore_cursor = options.ignore_cursor_events;

    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    // Dropped files are not the pages' business.
    gtk_drag_dest_unset(GTK_WIDGET(m_view));

    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(m_window, "map", G_CALLBACK(on_map_changed), this);
    g_signal_connect(m_window, "unmap", G_CALLBACK(on_map_changed), this);
    g_signal_connect(m_window, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission), this);

    std::string url = options.url;
    if (url.find("://") == std::string::npos) {
        while (!url.empty() && url.front() == '/')
            url.erase(url.begin());
        auto const& dev = m_app->context.config.dev_url;
        url = (dev ? *dev : std::string(detail::APP_ORIGIN)) + "/" + url;
    }
    webkit_web_view_load_uri(m_view, url.c_str());

    gtk_widget_realize(GTK_WIDGET(m_window));
    if (options.visible) {
        gtk_widget_show_all(GTK_WIDGET(m_window));
        if (options.focus)
            gtk_window_present(m_window);
    } else {
        gtk_widget_show(GTK_WIDGET(m_view));
    }
    update_snapshot();
    return {};
}

/// One scheme request waiting for its answer; finished on the main thread.
struct PendingScheme {
    explicit PendingScheme(WebKitURISchemeRequest* r)
        : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r)))
    {
    }
    PendingScheme(PendingScheme const&) = delete;
    PendingScheme& operator=(PendingScheme const&) = delete;
    ~PendingScheme() { g_object_unref(request); }
    WebKitURISchemeRequest* request;
};

void finish_scheme(PendingScheme& pending, SchemeResponse const& response)
{
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string type = "application/octet-stream";
    for (auto const& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            type = value;
        else
            soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_content_type(answer, type.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(pending.request, answer);
    g_object_unref(answer);
}

struct SchemeRoute {
    std::weak_ptr<AppCore> app;
    std::string scheme;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* route = static_cast<SchemeRoute*>(data);
    auto app = route->app.lock();
    if (!app) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "o programa está encerrando");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    SchemeRequest incoming;
    if (char const* method = webkit_uri_scheme_request_get_http_method(request))
        incoming.method = method;
    incoming.uri = webkit_uri_scheme_request_get_uri(request);
    // The path exactly as the page wrote it: still percent-encoded, without query or fragment.
    std::string_view rest(incoming.uri);
    if (auto at = rest.find("://"); at != std::string_view::npos)
        rest.remove_prefix(at + 3);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    incoming.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](char const* name, char const* value, gpointer into) {
                static_cast<Headers*>(into)->emplace_back(name, value);
            },
            &incoming.headers);
    }
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
        if (auto* label = static_cast<char const*>(g_object_get_data(G_OBJECT(view), "velkar-label")))
            incoming.window_label = label;

    auto pending = std::make_shared<PendingScheme>(request);
    std::weak_ptr<AppCore> weak = app;
    auto state = std::make_shared<detail::SchemeReplyState>();
    state->send = [weak, pending](SchemeResponse response) {
        auto app = weak.lock();
        if (!app)
            return;
        if (app->on_main_thread())
            finish_scheme(*pending, response);
        else
            (void)app->post([pending, response = std::move(response)] { finish_scheme(*pending, response); });
    };
    app->handle_scheme_request(route->scheme, std::move(incoming), SchemeResponder(std::move(state)));
}

/// One web context for the whole process: WebKit's processes and the registered schemes belong to it, and a
/// second context after the first one's end cannot reach the display here. Created by the first application.
struct SharedWeb {
    GPtr<WebKitWebContext> context;
    std::map<std::string, SchemeRoute*> routes;
};

SharedWeb& shared_web_slot()
{
    static auto* web = new SharedWeb; // Never destroyed: WebKit may call into it until the process ends.
    return *web;
}

SharedWeb& shared_web(std::string const& identifier)
{
    auto* web = &shared_web_slot();
    if (web->context)
        return *web;
    WebKitWebContext* context = nullptr;
    if (identifier.empty()) {
        context = webkit_web_context_new_ephemeral();
    } else {
        std::string base = std::string(g_get_user_data_dir()) + "/" + identifier + "/webkit";
        std::string cache = std::string(g_get_user_cache_dir()) + "/" + identifier + "/webkit";
        WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
            "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
        context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    }
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    web->context = GPtr<WebKitWebContext>(context);
    return *web;
}

class GtkBackend final : public detail::Backend {
public:
    ~GtkBackend() override
    {
        if (m_screen && m_composited_handler)
            g_signal_handler_disconnect(m_screen, m_composited_handler);
        // A late request (a page going away) then finds no application and answers an error. Only looked up:
        // when the display could not be opened there is no web context, and making one now would abort.
        for (auto& [name, route] : shared_web_slot().routes)
            if (!route->app.owner_before(m_core) && !m_core.owner_before(route->app))
                route->app.reset();
    }

    Result<void> initialize(AppCore& core) override
    {
        m_core = core.weak_from_this();
        // Client-side positioning and keep-above need X11; Wayland refuses both. Set once: GDK keeps a copy of
        // each call's list and never frees the one before.
        static std::once_flag backends;
        std::call_once(backends, [] { gdk_set_allowed_backends("x11"); });
        if (!gtk_init_check(nullptr, nullptr)) {
            char const* display = std::getenv("DISPLAY");
            return fail(AppError::invalid(fmt::format("não foi possível abrir a tela (DISPLAY={})", display ? display : "")));
        }
        // GTK took the user's locale; machine text (FFmpeg arguments, JSON) must keep "." as decimal point.
        std::setlocale(LC_NUMERIC, "C");
        // The pages are dark: native pieces drawn by GTK over them (a <select>'s list, context menus) take
        // the theme's dark variant instead of flashing up white.
        if (GtkSettings* gtk_settings = gtk_settings_get_default())
            g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
        core.scale = screen_scale();
        if (GdkScreen* screen = gdk_screen_get_default()) {
            core.composited = gdk_screen_is_composited(screen);
            m_screen = screen;
            m_composited_handler = g_signal_connect(screen, "composited-changed",
                G_CALLBACK(+[](GdkScreen* changed, gpointer data) {
                    if (auto app = static_cast<GtkBackend*>(data)->m_core.lock())
                        app->composited = gdk_screen_is_composited(changed);
                }),
                this);
        }

        auto& web = shared_web(core.context.config.identifier);
        auto* context = web.context.get();
        std::vector<std::string> schemes { std::string(detail::APP_SCHEME) };
        for (auto const& [name, handler] : core.handlers.sync_schemes)
            schemes.push_back(name);
        for (auto const& [name, handler] : core.handlers.async_schemes)
            schemes.push_back(name);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        for (auto const& scheme : schemes) {
            auto& route = web.routes[scheme];
            if (route)
                continue;
            route = new SchemeRoute { {}, scheme }; // Lives as long as the context.
            webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, route, nullptr);
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        }
        // Every route answers for this application now (a scheme it lacks answers 404).
        for (auto& [name, route] : web.routes)
            route->app = m_core;
        m_context = web.context;

        if (!core.context.default_icon_png.empty()) {
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
            if (gdk_pixbuf_loader_write(
                    loader, core.context.default_icon_png.data(), core.context.default_icon_png.size(), nullptr)
                && gdk_pixbuf_loader_close(loader, nullptr)) {
                if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
                    gtk_window_set_default_icon(icon);
            } else {
                gdk_pixbuf_loader_close(loader, nullptr);
            }
            g_object_unref(loader);
        }
        return {};
    }

    void run_loop() override
    {
        auto core = m_core.lock();
        // Setup runs here, before the loop: an exit it asked for has already gone through.
        core->drain_jobs();
        if (core->exiting)
            return;
        // A session ending (or Ctrl+C in a terminal) asks to exit like the tray's "Sair" does, so a recording
        // still gets finalised.
        auto on_signal = [](gpointer data) -> gboolean {
            static_cast<AppCore*>(data)->request_exit(0);
            return G_SOURCE_CONTINUE;
        };
        guint term = g_unix_signal_add(SIGTERM, on_signal, core.get());
        guint interrupt = g_unix_signal_add(SIGINT, on_signal, core.get());
        guint hangup = g_unix_signal_add(SIGHUP, on_signal, core.get());
        m_loop_level = gtk_main_level() + 1;
        m_in_loop = true;
        gtk_main();
        m_in_loop = false;
        g_source_remove(term);
        g_source_remove(interrupt);
        g_source_remove(hangup);
    }

    void quit_loop() override
    {
        // Outside our loop (during setup) there is nothing to quit: run_loop sees the exit and never enters it.
        if (m_in_loop && gtk_main_level() == m_loop_level)
            gtk_main_quit();
    }

    void wake() override
    {
        if (m_wake_pending.exchange(true))
            return;
        // The flag lives in the backend, which outlives the loop: the source is only dispatched while it runs.
        struct Wake {
            std::weak_ptr<AppCore> core;
            std::atomic<bool>* flag;
        };
        auto* wake = new Wake { m_core, &m_wake_pending };
        // Always a source on the default context, never g_main_context_invoke: while the main thread is not
        // iterating (before the loop starts, between setup steps) that would run the jobs right here, on the
        // calling worker.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* w = static_cast<Wake*>(data);
                w->flag->store(false);
                if (auto core = w->core.lock())
                    core->drain_jobs();
                return G_SOURCE_REMOVE;
            },
            wake, [](gpointer data) { delete static_cast<Wake*>(data); });
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    Result<std::unique_ptr<detail::NativeWindow>> create_window(WindowCore& window, WindowOptions const& options) override
    {
        auto core = m_core.lock();
        auto native = std::make_unique<GtkNativeWindow>(core.get(), &window);
        TRY(native->build(m_context.get(), options));
        return std::unique_ptr<detail::NativeWindow>(std::move(native));
    }

    std::shared_ptr<SingleInstance> make_single_instance(SecondInstanceCallback callback) override
    {
        return gtk::make_single_instance(std::move(callback));
    }
    std::shared_ptr<Autostart> make_autostart(std::vector<std::string> launch_args) override
    {
        return gtk::make_autostart(std::move(launch_args));
    }
    std::shared_ptr<Notifications> make_notifications() override { return gtk::make_notifications(); }
    std::shared_ptr<GlobalShortcuts> make_global_shortcuts(ShortcutHandler handler) override
    {
        return gtk::make_global_shortcuts(std::move(handler));
    }
    std::shared_ptr<Tray> make_tray() override { return gtk::make_tray(); }

    void shutdown() override
    {
        // Let the web processes see their views go before the loop is gone for good.
        for (int i = 0; i < 50 && gtk_events_pending(); ++i)
            gtk_main_iteration_do(FALSE);
    }

private:
    std::weak_ptr<AppCore> m_core;
    GPtr<WebKitWebContext> m_context;
    std::atomic<bool> m_wake_pending { false };
    GdkScreen* m_screen { nullptr };
    gulong m_composited_handler { 0 };
    guint m_loop_level { 0 };
    bool m_in_loop { false };
};

}

std::shared_ptr<detail::Backend> make_gtk_backend() { return std::make_shared<GtkBackend>(); }

}

namespace velkar::framework {

std::string web_engine_version()
{
    return fmt::format(
        "WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

void prepare_web_engine_environment()
{
    // JavaScriptCore's optimising tier (DFG, and FTL above it) keeps compiling and recompiling the pages' event
    // handlers while a recording runs, which cost the web process about a fifth of its CPU then; the pages are
    // light forms whose code runs a few times a second, and the baseline tiers run it as fast as anyone sees.
    // The web processes take the variable from ours. A value the user set stays, and reaches children as before.
    constexpr char const* OPTIMISING_TIER = "JSC_useDFGJIT";
    if (std::getenv(OPTIMISING_TIER))
        return;
    ::setenv(OPTIMISING_TIER, "false", 0);
    keep_from_children(OPTIMISING_TIER);
}


}
