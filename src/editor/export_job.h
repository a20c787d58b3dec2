#pragma once

// The export itself: FFmpeg writes "{output}.part" (stream copy of one range, or a re-encode of every range
// joined), its progress output becomes "editor://progress", and the job ends in exactly one of "editor://done"
// (the new file's name) or "editor://error" (the message; a cancel too).

#include "core/child_process.h"
#include "core/error.h"
#include "editor/export_request.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::editor {

/// Sends one event to every window; a failure to send is ignored.
using ExportEvents = std::function<void(std::string_view event, nlohmann::ordered_json const& payload)>;

/// The one export state of the process.
struct ExportState {
    std::mutex child_mutex;
    /// The running FFmpeg child. Guarded by child_mutex.
    std::optional<ChildProcess> child;
    /// True while an export thread exists.
    std::atomic<bool> busy { false };
    /// Set by cancel_export; read once the child has ended.
    std::atomic<bool> cancel { false };
};

/// Time limits: FFmpeg that writes neither a progress line nor anything to the part file (its size and last-write
/// time stay the same) for `stall` is taken for hung and stopped; after it closes its output it has `exit` to end.
struct ExportTimeouts {
    std::chrono::milliseconds stall { 120000 };
    std::chrono::milliseconds exit { 60000 };
};

/// Milliseconds as seconds with exactly three decimals ("61.234").
std::string seconds_arg(std::uint64_t ms);

/// The exact mode's filter graph: per range a trim (and an atrim of the first audio stream), then one concat.
std::string export_filter_graph(std::vector<Segment> const& segments, bool has_audio);

/// The FFmpeg arguments of the job for the mode, writing `part`.
std::vector<std::string> export_args(ExportJob const& job, ExportMode mode, std::vector<Segment> const& segments,
    std::string const& part);

/// The value of an "out_time_us=N" progress line (trimmed; "+" allowed); nothing for any other line, N/A or -1.
std::optional<std::uint64_t> progress_out_time_us(std::string_view line);

/// The whole percent of `out_time_us` against the kept total, at most 99.
std::uint32_t progress_percent(std::uint64_t out_time_us, std::uint64_t total_ms);

/// The export thread's body: runs FFmpeg, reports progress, decides, clears busy, sends the final events.
void run_export(ExportJob job, ExportMode mode, std::vector<Segment> segments, ExportState& state,
    ExportEvents const& emit, ExportTimeouts timeouts = {});

/// Claims the one export (busy), clears cancel and starts the export thread. Invalid "Já existe uma exportação
/// em andamento." while one runs; busy is left clear when no thread can be started.
Result<void> start_export(std::shared_ptr<ExportState> state, ExportJob job, ExportMode mode, std::vector<Segment> segments,
    ExportEvents emit, ExportTimeouts timeouts = {});

/// Sets cancel and kills the running FFmpeg, if any; answers at once (the export thread waits and cleans up).
void cancel_export(ExportState& state);

}
