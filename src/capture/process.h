#pragma once

#include "capture/preview.h"
#include "core/error.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
};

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

/// Short jobs (encoder tests, muxing, joining, probing) run to their end within a time limit,
/// all standard streams on /dev/null unless output is captured.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    /// True only when the program ran and exited with code 0 within the time-out.
    virtual bool run_with_timeout(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::chrono::milliseconds timeout)
        = 0;
    /// The program's standard output when it exited with code 0 within the time-out; else none.
    virtual std::optional<std::string> run_capture(std::filesystem::path const& program,
        std::vector<std::string> const& args, std::chrono::milliseconds timeout)
        = 0;
};

/// The production command runner (through the one spawner).
class ChildCommandRunner final : public CommandRunner {
public:
    bool run_with_timeout(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::chrono::milliseconds timeout) override;
    std::optional<std::string> run_capture(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::chrono::milliseconds timeout) override;
};

/// Runs `program` with stdin, stdout and stderr on /dev/null; true only on exit code 0 within
/// `timeout` (a child past it is killed).
bool run_command_with_timeout(std::filesystem::path const& program, std::vector<std::string> const& args,
    std::chrono::milliseconds timeout);

/// A time-out as FFmpeg messages write it: whole seconds followed by "s" ("10s").
std::string seconds_text(std::chrono::milliseconds timeout);

}
