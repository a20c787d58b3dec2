/*
 * Builds the table of operating-system facilities that the shell commands call through, tying each
 * entry to its platform function or value. The hooks into the recording engine are not set here,
 * so they leave this function empty.
 */
#include "commands/shell_commands.h"
#include "platform/disk.h"
#include "platform/folders.h"
#include "platform/shell.h"

#include <unistd.h>

namespace velkar::commands {

std::shared_ptr<ShellServices const> platform_shell_services()
{
    auto services = std::make_shared<ShellServices>();
    services->open_uri = [](std::string const& uri) { return platform::open_uri(uri); };
    services->reveal = platform::reveal_path;
    services->disk_free_bytes = platform::disk_free_bytes;
    services->monitors = [] { return platform::list_monitors(); };
    services->windows = [] { return platform::list_windows(); };
    services->own_pid = static_cast<std::uint32_t>(::getpid());
    services->log_folder = [] { return platform::app_log_dir(); };
    return services;
}

}
