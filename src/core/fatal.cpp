#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <unistd.h>

namespace velkar {

namespace {

std::mutex g_hook_mutex;
std::function<void(std::string const&)> g_hook; // Guarded by g_hook_mutex.

}

void set_fatal_hook(std::function<void(std::string const& line)> hook)
{
    std::scoped_lock lock(g_hook_mutex);
    g_hook = std::move(hook);
}

void fatal(std::string const& description)
{
    std::string line = "panic: " + description;
    std::function<void(std::string const&)> hook;
    {
        // A fatal error raised while the hook itself runs must not deadlock: take the lock only if free.
        std::unique_lock lock(g_hook_mutex, std::try_to_lock);
        if (lock.owns_lock())
            hook = g_hook;
    }
    if (hook) {
        hook(line);
    } else {
        std::string with_newline = line + "\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, with_newline.data(), with_newline.size());
    }
    std::_Exit(EXIT_FAILURE);
}

void install_terminate_handler()
{
    std::set_terminate([] {
        std::string description = "terminate called";
        if (auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (std::exception const& error) {
                description = error.what();
            } catch (...) {
                description = "unknown exception";
            }
        }
        fatal(description);
    });
}

}
