/*
 * Opens, closes and adjusts the recording panel and the camera bubble. Commands that change a
 * window read their arguments first and then act if there is an application; without one they
 * still answer null, as success. A changed camera setting is saved first, and the window is
 * updated from the saved result.
 */
#include "commands/panel_commands.h"

#include "camera/camera.h"
#include "commands/app_state.h"
#include "commands/shell_commands.h"
#include "framework/app.h"
#include "panel/panel.h"
#include "settings/store.h"

namespace velkar::commands::panel_commands {

namespace {

// The shell's monitor source (a fake in tests), else the system's.
panel::MonitorsFn monitors_of(Invocation const& call)
{
    if (call.shell().monitors)
        return call.shell().monitors;
    return platform::list_monitors;
}

// Shared by camera_show and both setters, so a changed setting reaches the window by the same
// update that shows it.
Result<ordered_json> show_camera(Invocation& call, settings::Settings const& settings)
{
    if (auto const* app = call.app())
        camera::post_camera_window_update(*app, camera::camera_config(settings), monitors_of(call));
    return nullptr;
}

Result<ordered_json> save_and_show_camera(Invocation& call, settings::SettingsPatch const& patch)
{
    auto* state = TRY(call.state());
    // If saving fails, TRY leaves before the window is touched. The window gets the full settings
    // the save returned, not the patch.
    auto saved = TRY(settings::save_settings_patch(*state->store, patch));
    return show_camera(call, saved);
}

}

Result<ordered_json> panel_open(Invocation& call)
{
    if (auto const* app = call.app())
        panel::open_panel(*app, monitors_of(call));
    return nullptr;
}

Result<ordered_json> panel_close(Invocation& call)
{
    auto keep_camera = TRY(call.boolean("keepCamera"));
    if (auto const* app = call.app())
        panel::close_panel(*app, keep_camera);
    return nullptr;
}

Result<ordered_json> panel_set_height(Invocation& call)
{
    auto height = TRY(call.number("height"));
    // The page's boxes are optional: without them the whole window shows.
    std::optional<std::vector<panel::PanelArea>> areas;
    // Presence is tested apart from reading, so missing boxes are accepted while malformed ones
    // fail the command before the height changes.
    if (call.raw("areas"))
        areas = TRY(call.arg("areas", panel::read_panel_areas));
    if (auto const* app = call.app())
        panel::set_panel_height(*app, height, std::move(areas));
    return nullptr;
}

Result<ordered_json> camera_show(Invocation& call)
{
    auto* state = TRY(call.state());
    auto loaded = TRY(settings::load_settings(*state->store));
    return show_camera(call, loaded);
}

Result<ordered_json> camera_hide(Invocation& call)
{
    if (auto const* app = call.app())
        panel::close_camera_window(*app);
    return nullptr;
}

Result<ordered_json> camera_config(Invocation& call)
{
    auto* state = TRY(call.state());
    auto loaded = TRY(settings::load_settings(*state->store));
    // The camera:: prefix is needed: inside this namespace the bare name means this command.
    return camera::camera_config_json(camera::camera_config(loaded));
}

Result<ordered_json> camera_set_width(Invocation& call)
{
    auto width = TRY(call.u32("width"));
    settings::SettingsPatch patch;
    // The clamped width is what gets saved, so the store and the window work from the same value.
    patch.camera_width = camera::clamp_camera_width(width);
    return save_and_show_camera(call, patch);
}

Result<ordered_json> camera_set_mirror(Invocation& call)
{
    auto mirror = TRY(call.boolean("mirror"));
    settings::SettingsPatch patch;
    patch.camera_mirror = mirror;
    return save_and_show_camera(call, patch);
}

}
