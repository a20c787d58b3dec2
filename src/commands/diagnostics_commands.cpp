/*
 * Runs the diagnostic checks on the blocking pool, waits for them to finish and turns their result
 * into the JSON reply.
 */
#include "commands/diagnostics_commands.h"

#include "commands/app_state.h"
#include "core/tasks.h"
#include "diagnostics.h"

#include <fmt/format.h>

namespace velkar::diagnostics_commands {

Result<ordered_json> run_diagnostics(Invocation& call)
{
    auto* state = TRY(call.state());
    framework::AppHandle const* app = call.app();
    auto job = tasks::runtime().spawn_blocking([state, app] { return diagnostics::run_checks(*state->store, state->capture, app); });
    auto joined = job.wait();
    if (!joined)
        return fail(AppError::invalid(fmt::format("Falha interna no diagnóstico: {}", joined.error().description)));
    // The job ran, but the checks can still report an error of their own, which goes back
    // unchanged.
    if (!*joined)
        return fail(joined->error());
    return diagnostics::report_json(**joined);
}

}
