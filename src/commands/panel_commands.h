#pragma once

// The floating windows' commands: the recording panel and the camera bubble. Thin adapters over panel/ and
// camera/; every window change is posted to the main thread and never awaited.

#include "commands/dispatcher.h"

namespace velkar::commands::panel_commands {

Result<ordered_json> panel_open(Invocation& call);
Result<ordered_json> panel_close(Invocation& call);
Result<ordered_json> panel_set_height(Invocation& call);
Result<ordered_json> camera_show(Invocation& call);
Result<ordered_json> camera_hide(Invocation& call);
Result<ordered_json> camera_config(Invocation& call);
Result<ordered_json> camera_set_width(Invocation& call);
Result<ordered_json> camera_set_mirror(Invocation& call);

}
