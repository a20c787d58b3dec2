#include "platform/shell.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <cstdlib>
#include <memory>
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

Result<void> open_uri(std::string const& uri)
{
    GError* raw_error = nullptr;
    // GIO starts the default handler with the URI as one argument; it does not wait for it.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) {
        ErrorPtr error(raw_error);
        return fail(AppError::io(error ? error->message : "não foi possível abrir o endereço"));
    }
    return {};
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
