#include "platform/capture_exclusion.h"

namespace velkar::platform {

Result<void> exclude_window_from_capture(std::uint64_t)
{
    return fail(AppError::invalid("exclusão da captura não existe no X11"));
}

bool capture_exclusion_available() { return false; }

}
