#pragma once

#include "framework/app.h"

#include <string>

namespace velkar::desktop {

/// Shows one desktop notification without waiting for it (the notifier thread talks to the server). A failure
/// is logged as a warning: "notificação não exibida: {}".
void show_notification(framework::AppHandle const& app, std::string title, std::string body);

}
