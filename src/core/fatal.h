#pragma once

#include <functional>
#include <string>

namespace velkar {

/// The one path for a fatal internal error: hands "panic: {description}" to the installed hook
/// (the log writes it synchronously and flushes), then ends the process with a failure status.
[[noreturn]] void fatal(std::string const& description);

/// Installs the function that writes the panic line. Called once the log is up; until then
/// fatal() writes the line to standard error.
void set_fatal_hook(std::function<void(std::string const& line)> hook);

/// Routes std::terminate (an uncaught exception) through fatal().
void install_terminate_handler();

}
