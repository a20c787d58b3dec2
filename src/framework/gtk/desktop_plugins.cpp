// Single instance, start at login and notifications on the real desktop.

#include "framework/gtk/desktop_plugins.h"

#include "framework/detail.h"
#include "platform/autostart.h"
#include "platform/single_instance.h"

#include <fmt/format.h>
#include <glib.h>
#include <libnotify/notify.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>

namespace velkar::framework::gtk {

namespace {

// Backs three desktop facilities with the platform layer and libnotify, each behind an interface
// handed out by a factory at the end. Starting the single-instance object either ends this
// process, because another one took or holds the place, or leaves a server whose messages are
// posted to the main thread as jobs. Autostart keeps just the launch arguments and works on the
// entry file at each call. Notifications connect to libnotify on first use, under a mutex that
// also covers the teardown.
std::vector<std::string> own_command_line()
{
    // Files under /proc report a size of 0, so the text is read until the stream ends. If it
    // cannot be opened, the result is an empty list.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each argument ends in a NUL, so "velkar\0\0x\0" gives "velkar", "" and "x": empty arguments
    // are kept, and the last NUL adds no extra one.
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

class SocketSingleInstance final : public SingleInstance {
public:
    explicit SocketSingleInstance(SecondInstanceCallback callback)
        : m_callback(std::move(callback))
    {
    }
    ~SocketSingleInstance() override { shutdown(); }

    Result<void> initialize(AppHandle const& app) override
    {
        platform::InstanceMessage message;
        message.args = own_command_line();
        std::error_code error;
        // With the error_code overload a deleted working directory gives an empty path instead of
        // an exception.
        message.cwd = std::filesystem::current_path(error).string();
        auto claimed = platform::claim_instance(platform::instance_dir(), message);
        if (!claimed) {
            // A folder that cannot be used tells nothing about another instance: this run goes on without being
            // the single one. No log is open yet.
            std::fprintf(stderr, "velkar: instância única indisponível: %s\n", app_error_text(claimed.error()).c_str());
            return {};
        }
        if (std::holds_alternative<platform::HandedOver>(*claimed)) {
            // _Exit runs no destructors or atexit handlers and need not flush stdio, so the
            // buffers are written out first. Status 0 reports a successful hand-over, against 1
            // when the running instance did not take it.
            std::fflush(nullptr);
            std::_Exit(0);
        }
        if (auto const* held = std::get_if<platform::HeldElsewhere>(&*claimed)) {
            // A second program beside the first would share its settings, recordings and shortcuts: this start
            // ends instead.
            std::fprintf(stderr,
                "velkar: O Velkar já está aberto, mas não atendeu a este início (%s). Tente de novo em instantes.\n",
                held->reason.c_str());
            std::fflush(nullptr);
            std::_Exit(1);
        }
        m_server = std::move(std::get<std::unique_ptr<platform::InstanceServer>>(*claimed));
        // The server's callback holds the core weakly, so a listening server never keeps the
        // application alive.
        std::weak_ptr<detail::AppCore> weak = app.core();
        m_server->start([weak, callback = m_callback](platform::InstanceMessage incoming) {
            auto core = weak.lock();
            if (!core || !callback)
                return;
            (void)core->post([weak, callback, incoming = std::move(incoming)] {
                if (auto core = weak.lock())
                    callback(AppHandle(core), incoming.args, incoming.cwd);
            });
        });
        return {};
    }

    // May run twice, by an explicit call and then from the destructor: the reset leaves a null
    // pointer that the second pass skips.
    void shutdown() override
    {
        if (m_server)
            m_server->stop();
        m_server.reset();
    }

private:
    SecondInstanceCallback m_callback;
    std::unique_ptr<platform::InstanceServer> m_server;
};

class XdgAutostart final : public Autostart {
public:
    explicit XdgAutostart(std::vector<std::string> args)
        : m_args(std::move(args))
    {
    }
    Result<bool> is_enabled() override { return platform::autostart_registered(platform::autostart_entry_path()); }
    Result<void> enable() override
    {
        // TRY returns the error early, so no entry is written without a known executable path.
        auto executable = TRY(platform::current_executable());
        return platform::write_autostart_entry(
            platform::autostart_entry_path(), platform::autostart_entry_text(executable, m_args));
    }
    Result<void> disable() override { return platform::remove_autostart_entry(platform::autostart_entry_path()); }

private:
    std::vector<std::string> m_args;
};

class LibnotifyNotifications final : public Notifications {
public:
    ~LibnotifyNotifications() override { shutdown(); }

    Result<void> show(Notification const& notification) override
    {
        std::scoped_lock lock(m_mutex);
        // A failed start is not remembered, so the next call tries again.
        if (!notify_is_initted() && !notify_init("Velkar"))
            return fail(AppError::invalid("o serviço de notificações não iniciou"));
        // A server that reads markup would take "&" or "<" of a file name as markup.
        bool markup = false;
        GList* caps = notify_get_server_caps();
        for (GList* cap = caps; cap; cap = cap->next)
            if (g_strcmp0(static_cast<char const*>(cap->data), "body-markup") == 0)
                markup = true;
        // The caller owns both the list and its strings. A null list leaves markup false, and the
        // body then goes out unchanged.
        g_list_free_full(caps, g_free);
        std::string body = notification.body;
        if (markup) {
            // For example "R&D" becomes "R&amp;D". The returned buffer is ours to free once copied
            // into body.
            char* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
            body = escaped;
            g_free(escaped);
        }
        NotifyNotification* shown = notify_notification_new(notification.title.c_str(), body.c_str(), nullptr);
        GError* error = nullptr;
        bool ok = notify_notification_show(shown, &error);
        // Drops only our local object; the notification already sent stays on the desktop.
        g_object_unref(shown);
        if (!ok) {
            // The message is copied before the error that owns it is freed.
            std::string text = error ? error->message : "falha desconhecida";
            if (error)
                g_error_free(error);
            return fail(AppError::invalid(text));
        }
        return {};
    }

    void shutdown() override
    {
        std::scoped_lock lock(m_mutex);
        // libnotify's state is process-wide, and this check makes a repeated shutdown harmless.
        if (notify_is_initted())
            notify_uninit();
    }

private:
    std::mutex m_mutex;
};

}

std::shared_ptr<SingleInstance> make_single_instance(SecondInstanceCallback callback)
{
    return std::make_shared<SocketSingleInstance>(std::move(callback));
}

std::shared_ptr<Autostart> make_autostart(std::vector<std::string> launch_args)
{
    return std::make_shared<XdgAutostart>(std::move(launch_args));
}

std::shared_ptr<Notifications> make_notifications() { return std::make_shared<LibnotifyNotifications>(); }

}
