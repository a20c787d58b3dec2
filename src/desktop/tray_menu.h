#pragma once

// The program's tray icon: its menu and what a click on it does.

#include "framework/app.h"

#include <string>
#include <vector>

namespace velkar::desktop {

inline constexpr char const* TRAY_ID = "principal";

/// The nine rows, top to bottom (separators have an empty id).
std::vector<framework::TrayMenuItem> tray_menu();

/// Builds the icon "principal" with tooltip "Velkar", the default window icon and the menu. Main thread. Fails
/// when the desktop has no tray host.
Result<void> build_tray(framework::AppHandle const& app);

/// A click on a menu item (main thread).
void on_tray_menu_event(framework::AppHandle const& app, std::string const& id);
/// An event of the icon itself (main thread): the release of a left click shows the main window.
void on_tray_icon_event(framework::AppHandle const& app, framework::TrayIconEvent const& event);

/// The tray icon exists (a host took it).
bool tray_exists(framework::AppHandle const& app);

}
