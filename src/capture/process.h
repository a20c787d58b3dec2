#pragma once

#include "capture/preview.h"
#include "core/command_runner.h"
#include "core/error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::capture {

/// A running FFmpeg capture child: its standard input asks it to quit, its standard output feeds
/// the preview slot, its standard error is kept as the last 20 lines. Reader threads run beside
/// it and end with the pipes. Destroying it kills the child if it is still running.
class FfmpegProcess {
public:
    virtual ~FfmpegProcess() = default;

    /// Writes "q" to FFmpeg's stdin and waits up to `timeout` for it to end. True when it ended by
    /// itself; false when it had to be killed.
    virtual bool stop_ffmpeg(std::chrono::milliseconds timeout) = 0;
    /// The exit code once the child has ended (128 + signal for a signalled child); never blocks.
    virtual std::optional<int> ffmpeg_exit_code() = 0;
    /// The kept standard-error lines, oldest first, joined with " | ".
    virtual std::string ffmpeg_stderr_tail() = 0;
    /// Waits until the first complete preview JPEG has been read. Fails with
    /// "a captura não produziu imagem em {N}s. {tail}" or "o FFmpeg saiu com código {c}. {tail}".
    virtual std::expected<void, std::string> wait_first_image(std::chrono::milliseconds timeout) = 0;
    /// When the capture took its first frame, in microseconds since 1970 on the realtime clock, once FFmpeg
    /// has told it (the start of its input); none before that or when it never says.
    virtual std::optional<std::uint64_t> first_frame_wall_micros() = 0;
};

/// One line of FFmpeg's standard error under "-loglevel level+…": its level tag taken out.
struct FfmpegLogLine {
    /// True for the "info", "verbose", "debug" and "trace" levels; false for warnings, errors and untagged lines.
    bool informational { false };
    /// The line without its " [level]" tag ("[x11grab @ 0x1] [error] x" gives "[x11grab @ 0x1] x").
    std::string text;
};
FfmpegLogLine classify_ffmpeg_line(std::string_view line);

/// The start time of an input as FFmpeg's input dump states it ("  Duration: N/A, start: 1700000000.123456,
/// bitrate: …"), in microseconds; none for any other line.
std::optional<std::uint64_t> input_start_micros(std::string_view line);

/// Starts FFmpeg capture children.
class FfmpegRunner {
public:
    virtual ~FfmpegRunner() = default;
    /// Fails with AppError::invalid("Não foi possível executar o FFmpeg ({path}): {system error}").
    virtual Result<std::unique_ptr<FfmpegProcess>> spawn_ffmpeg(std::vector<std::string> const& args) = 0;
};

/// The production runner: the located FFmpeg, publishing into the service's preview slot.
class ChildFfmpegRunner final : public FfmpegRunner {
public:
    ChildFfmpegRunner(std::filesystem::path ffmpeg, std::shared_ptr<PreviewSlot> slot);
    Result<std::unique_ptr<FfmpegProcess>> spawn_ffmpeg(std::vector<std::string> const& args) override;

    std::filesystem::path const& ffmpeg_path() const { return m_ffmpeg; }

private:
    std::filesystem::path m_ffmpeg;
    std::shared_ptr<PreviewSlot> m_slot;
};

// Short jobs run to their end within a time limit (the runner lives in core so that the library and
// the editor can use it too).
using velkar::CommandRunner;
using velkar::ChildCommandRunner;
using velkar::run_command_with_timeout;
using velkar::seconds_text;

}
