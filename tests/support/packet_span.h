#pragma once

#include <filesystem>
#include <utility>

namespace velkar::test {

/// The first video packet's time and the end (time + duration) of the last one, in seconds of the
/// file's own time line, as ffprobe reads them.
std::pair<double, double> first_and_end(std::filesystem::path const& video);

}
