#pragma once

#include "core/child_process.h"

#include <string>

namespace velkar::test {

/// Reads from a child's output until the first line feed, the end of the stream or 10 s without
/// data; answers what was read (possibly more than the first line).
std::string read_first_line(UniqueFd const& out);

}
