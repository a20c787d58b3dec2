/*
 * Packs one notification into a job that owns its title and body, then queues it on the context's
 * notifier or, lacking one, runs it on the calling thread.
 */
#include "desktop/notify.h"

#include "desktop/context.h"
#include "logging.h"

namespace velkar::desktop {

namespace {
constexpr std::string_view TARGET = "velkar_lib::desktop";
}

void show_notification(framework::AppHandle const& app, std::string title, std::string body)
{
    auto notifications = app.plugin<framework::Notifications>();
    if (!notifications)
        return;
    auto send = [notifications, title = std::move(title), body = std::move(body)] {
        if (auto shown = notifications->show(framework::Notification { title, body }); !shown)
            log::warn(TARGET, "notificação não exibida: {}", app_error_text(shown.error()));
    };
    auto context = context_of(app);
    // Without a notifier, the main thread drops the notification instead of blocking on it.
    if (context && context->notifier)
        context->notifier->post(std::move(send));
    else if (!app.is_main_thread())
        send();
}

}
