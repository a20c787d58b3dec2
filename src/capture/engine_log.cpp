/*
 * Forwards the engine's log lines to the program's log.
 */
#include "capture/engine_log.h"

#include "logging.h"

namespace velkar::capture {

void engine_log(EngineLogLevel level, std::string_view target, std::string const& message)
{
    // Indexed by the enumerator's value, so the order must match EngineLogLevel.
    static constexpr log::Level LEVELS[] = { log::Level::Error, log::Level::Warn, log::Level::Info, log::Level::Debug };
    log::write(LEVELS[static_cast<int>(level)], target, message);
}

}
