#include "platform/shell.h"

#include "core/child_process.h"
#include "core/numbers.h"
#include "core/system_text.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <system_error>

namespace velkar::platform {

namespace {

    struct ErrorFree {
        void operator()(GError* error) const { g_error_free(error); }
    };
    using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

    bool session_bus_running()
    {
        if (char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
            return true;
        char const* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code error;
        return runtime && *runtime && std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
    }

    // A file manager that does not answer within this time is treated as absent.
    constexpr int SHOW_ITEMS_TIMEOUT_MS = 5000;

    // xdg-open hands the URI on and ends within this time, unless it runs the handler in the foreground.
    constexpr std::chrono::milliseconds XDG_OPEN_LIMIT { 5000 };

    // What the cause is when nothing is set to open the URI: a browser for an address, a file manager for a
    // folder, a program for a file.
    DesktopFailure nothing_to_open(std::string_view uri)
    {
        constexpr std::string_view FILE_SCHEME = "file://";
        if (!uri.starts_with(FILE_SCHEME))
            return DesktopFailure::NoBrowser;
        std::string path;
        for (std::size_t i = FILE_SCHEME.size(); i < uri.size(); ++i) {
            int high = -1;
            int low = -1;
            if (uri[i] == '%' && i + 2 < uri.size() && (high = numbers::hex_value(uri[i + 1])) >= 0
                && (low = numbers::hex_value(uri[i + 2])) >= 0) {
                path += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                path += uri[i];
            }
        }
        std::error_code error;
        return std::filesystem::is_directory(path, error) ? DesktopFailure::NoFileManager
                                                          : DesktopFailure::NoApplication;
    }

    // GIO's message is English and names GIO's own parts: only its code is read.
    std::string gio_cause(GError const* error, DesktopFailure when_none)
    {
        if (!error)
            return std::string(desktop_cause(when_none));
        if (error->domain == G_IO_ERROR) {
            switch (error->code) {
            case G_IO_ERROR_NOT_SUPPORTED:
            case G_IO_ERROR_FAILED:
                // "Operation not supported", "No application is registered as handling this file".
                return std::string(desktop_cause(when_none));
            case G_IO_ERROR_NOT_FOUND:
                return errno_cause(ENOENT);
            case G_IO_ERROR_PERMISSION_DENIED:
                return errno_cause(EACCES);
            case G_IO_ERROR_NOT_DIRECTORY:
                return errno_cause(ENOTDIR);
            case G_IO_ERROR_FILENAME_TOO_LONG:
                return errno_cause(ENAMETOOLONG);
            case G_IO_ERROR_TOO_MANY_LINKS:
                return errno_cause(ELOOP);
            case G_IO_ERROR_INVALID_FILENAME:
            case G_IO_ERROR_INVALID_ARGUMENT:
                return errno_cause(EINVAL);
            case G_IO_ERROR_NOT_MOUNTED:
                return "o disco do arquivo não está montado";
            case G_IO_ERROR_TIMED_OUT:
                return errno_cause(ETIMEDOUT);
            case G_IO_ERROR_BUSY:
                return errno_cause(EBUSY);
            case G_IO_ERROR_CANCELLED:
                return errno_cause(ECANCELED);
            default:
                break;
            }
        }
        if (error->domain == G_SPAWN_ERROR) {
            switch (error->code) {
            case G_SPAWN_ERROR_NOMEM:
                return errno_cause(ENOMEM);
            case G_SPAWN_ERROR_ACCES:
            case G_SPAWN_ERROR_PERM:
                return errno_cause(EACCES);
            default:
                return std::string(desktop_cause(DesktopFailure::HandlerFailed));
            }
        }
        // A handler that GIO found but could not start (D-Bus activation, a broken desktop entry).
        return std::string(desktop_cause(DesktopFailure::HandlerFailed));
    }

    struct XdgOpenOutcome {
        bool opened { false };
        /// Set when xdg-open itself says why it failed (otherwise GIO's cause stands).
        std::optional<std::string> cause;
    };

    // A child that shows the URI in the foreground: it is reaped when it ends, never killed (killing it would
    // close the browser the user just got). The program's death signal still ends xdg-open itself.
    void let_run(ChildProcess child)
    {
        try {
            std::thread([child = std::move(child)]() mutable {
                while (!child.wait_for(std::chrono::hours(1))) { }
            }).detach();
        } catch (std::system_error const&) {
            // Without a thread to reap it, the child is stopped here rather than left a zombie.
        }
    }

    XdgOpenOutcome open_with_xdg_open(std::string const& uri, DesktopFailure when_none, std::chrono::milliseconds limit)
    {
        SpawnOptions options;
        options.program = "xdg-open";
        options.args = { uri };
        auto child = ChildProcess::spawn(options);
        if (!child)
            return {}; // not installed: GIO's cause stands
        auto code = child->wait_for(limit);
        if (!code) {
            let_run(std::move(*child));
            return { true, std::nullopt };
        }
        switch (*code) {
        case 0:
            return { true, std::nullopt };
        case 2: // the file is missing
            return { false, errno_cause(ENOENT) };
        case 3: // no method available for opening it
            return { false, std::string(desktop_cause(when_none)) };
        case 4: // the handler it found failed
            return { false, std::string(desktop_cause(DesktopFailure::HandlerFailed)) };
        default:
            return {};
        }
    }

}

std::string file_uri(std::filesystem::path const& path)
{
    std::string uri = "file://";
    for (unsigned char c : path.string()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '/';
        if (plain)
            uri += static_cast<char>(c);
        else
            uri += fmt::format("%{:02X}", c);
    }
    return uri;
}

Result<void> open_uri(std::string const& uri) { return open_uri(uri, XDG_OPEN_LIMIT); }

Result<void> open_uri(std::string const& uri, std::chrono::milliseconds xdg_open_limit)
{
    auto const when_none = nothing_to_open(uri);
    GError* raw_error = nullptr;
    // GIO starts the default handler with the URI as one argument; it does not wait for it. The handler gets
    // our environment but for what we keep to ourselves (a browser must not run with our web engine's tuning).
    GAppLaunchContext* launch = g_app_launch_context_new();
    for (auto const& name : kept_from_children())
        g_app_launch_context_unsetenv(launch, name.c_str());
    bool launched = g_app_info_launch_default_for_uri(uri.c_str(), launch, &raw_error);
    g_object_unref(launch);
    if (launched)
        return {};
    ErrorPtr error(raw_error);
    auto cause = gio_cause(error.get(), when_none);
    // A desktop without GIO's registrations may still open it through xdg-open (a browser named by $BROWSER,
    // Debian's x-www-browser, the desktop's own opener).
    auto fallback = open_with_xdg_open(uri, when_none, xdg_open_limit);
    if (fallback.opened)
        return {};
    return fail(AppError::io(fallback.cause.value_or(cause)));
}

Result<void> open_path(std::filesystem::path const& path)
{
    return open_uri(file_uri(std::filesystem::absolute(path)));
}

Result<void> reveal_path(std::filesystem::path const& file)
{
    auto absolute = std::filesystem::absolute(file);
    GError* raw_error = nullptr;
    // Without a running session bus GLib would start one of its own (dbus-launch) that outlives us: then there
    // is no file manager to ask anyway.
    GDBusConnection* bus = nullptr;
    if (session_bus_running())
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    ErrorPtr bus_error(raw_error);
    if (bus) {
        auto uri = file_uri(absolute);
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri.c_str());
        raw_error = nullptr;
        GVariant* reply
            = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                G_DBUS_CALL_FLAGS_NONE, SHOW_ITEMS_TIMEOUT_MS, nullptr, &raw_error);
        ErrorPtr call_error(raw_error);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    return open_path(absolute.parent_path());
}

}
