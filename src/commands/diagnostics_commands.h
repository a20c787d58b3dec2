#pragma once

// The diagnostics command (a row of the command table).

#include "commands/dispatcher.h"

namespace velkar::diagnostics_commands {

using commands::Invocation;
using commands::ordered_json;

/// `run_diagnostics`: gathers the facts of this machine on the blocking pool and answers the report.
Result<ordered_json> run_diagnostics(Invocation& call);

}
