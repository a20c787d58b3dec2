#pragma once

#include <string>
#include <string_view>

namespace velkar::capture {

enum class EngineLogLevel { Error, Warn, Info, Debug };

/// One log line of the recording engine under `target` ("velkar_lib::capture::finalize", ...);
/// a thin shim over the program's log (logging.h), which new code may call directly.
void engine_log(EngineLogLevel level, std::string_view target, std::string const& message);

}
