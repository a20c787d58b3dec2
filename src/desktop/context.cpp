/*
 * Finds the desktop context in the application's managed state by type.
 */
#include "desktop/context.h"

namespace velkar::desktop {

std::shared_ptr<DesktopContext> context_of(framework::AppHandle const& app) { return app.state<DesktopContext>(); }

}
