#include "editor/export_job.h"

#include "core/numbers.h"
#include "core/utf8.h"
#include "editor/quality.h"
#include "library/paths.h"
#include "logging.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velkar::editor {

namespace {

    constexpr std::string_view TARGET = "velkar_lib::editor";
    // Standard error is kept up to this size for the failure message; the rest is read and dropped.
    constexpr std::size_t MAX_STDERR_BYTES = 65536;
    // How often, at most, the stall guard looks at the part file while FFmpeg prints nothing.
    constexpr std::chrono::milliseconds STALL_CHECK_EVERY { 1000 };

    // What tells that a file is being written: its size and last-write time; nothing while it does not exist.
    struct FileMark {
        off_t size = 0;
        std::int64_t modified_ns = 0;
        bool operator==(FileMark const&) const = default;
    };

    std::optional<FileMark> mark_of(std::filesystem::path const& path)
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return std::nullopt;
        return FileMark { st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec };
    }

    std::string read_to_end(UniqueFd fd)
    {
        std::string text;
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            if (text.size() < MAX_STDERR_BYTES)
                text.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(got), MAX_STDERR_BYTES - text.size()));
        }
        return utf8::is_valid(text) ? text : std::string();
    }

    // Waits for the child to end without reaping it, so that its pid stays reserved while cancel_export may
    // still signal it; false when it is still running after `timeout`. A pidfd wakes at the exit itself; where
    // the kernel has none, short polls.
    bool wait_exited_unreaped(pid_t pid, std::chrono::milliseconds timeout)
    {
        auto exited = [pid] {
            siginfo_t info {};
            int r;
            do {
                r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
            } while (r != 0 && errno == EINTR);
            // An error means nothing is left to wait for (already reaped): the status read tells the rest.
            return r != 0 || info.si_pid == pid;
        };
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
            if (exited())
                return true;
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            if (pidfd) {
                pollfd pfd { pidfd.get(), POLLIN, 0 };
                ::poll(&pfd, 1, static_cast<int>(left.count()));
            } else {
                std::this_thread::sleep_for(std::min(pause, left));
            }
        }
    }

    struct Outcome {
        std::optional<std::string> error;
        std::filesystem::path output;
    };

    // Moves the finished part to its name without replacing anything: a file that took the chosen name since
    // the preparation (a recording, a recovery) keeps it, and the export takes the next free name.
    Result<std::filesystem::path> place_output(std::filesystem::path const& part, std::filesystem::path output)
    {
        auto const folder = output.parent_path();
        auto const stem = output.stem().native();
        for (int attempt = 0; attempt < 1000; ++attempt) {
            auto placed = TRY(library::rename_path_no_replace(part, output));
            if (placed)
                return output;
            output = TRY(library::unique_output_path(folder, stem, "mp4", library::path_exists));
        }
        return fail(errno_error(EEXIST));
    }

}

std::string seconds_arg(std::uint64_t ms) { return numbers::to_fixed(static_cast<double>(ms) / 1000.0, 3); }

std::string export_filter_graph(std::vector<Segment> const& segments, bool has_audio)
{
    std::string graph;
    std::string labels;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto const s = seconds_arg(segments[i].start_ms);
        auto const e = seconds_arg(segments[i].end_ms);
        graph += fmt::format("[0:v]trim=start={}:end={},setpts=PTS-STARTPTS,format=nv12[v{}];", s, e, i);
        if (has_audio)
            graph += fmt::format("[0:a:0]atrim=start={}:end={},asetpts=PTS-STARTPTS[a{}];", s, e, i);
        labels += fmt::format("[v{}]", i);
        if (has_audio)
            labels += fmt::format("[a{}]", i);
    }
    graph += fmt::format("{}concat=n={}:v=1:a={}[v]{}", labels, segments.size(), has_audio ? 1 : 0, has_audio ? "[a]" : "");
    return graph;
}

std::vector<std::string> export_args(ExportJob const& job, ExportMode mode, std::vector<Segment> const& segments,
    std::string const& part)
{
    std::vector<std::string> args = { "-y", "-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:1" };
    if (mode == ExportMode::Fast) {
        Segment const first = segments.empty() ? Segment {} : segments.front();
        args.insert(args.end(), { "-ss", seconds_arg(first.start_ms), "-to", seconds_arg(first.end_ms), "-i",
                                    job.input.native(), "-map", "0", "-c", "copy" });
    } else {
        args.insert(args.end(), { "-i", job.input.native(), "-filter_complex", export_filter_graph(segments, job.has_audio),
                                    "-map", "[v]" });
        if (job.has_audio)
            args.insert(args.end(), { "-map", "[a]" });
        args.insert(args.end(), { "-c:v", job.encoder });
        for (auto& arg : encoder_quality_args(job.encoder, job.quality, job.bitrate_kbps))
            args.push_back(std::move(arg));
        if (job.has_audio)
            args.insert(args.end(), { "-c:a", "aac", "-b:a", "192k" });
    }
    args.insert(args.end(), { "-movflags", "+faststart", "-f", "mp4", part });
    return args;
}

std::optional<std::uint64_t> progress_out_time_us(std::string_view line)
{
    line = utf8::trim(line);
    constexpr std::string_view KEY = "out_time_us=";
    if (!line.starts_with(KEY) || line.size() == KEY.size())
        return std::nullopt;
    auto value = line.substr(KEY.size());
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty() || value.front() < '0' || value.front() > '9')
        return std::nullopt;
    return numbers::parse_int<std::uint64_t>(value);
}

std::uint32_t progress_percent(std::uint64_t out_time_us, std::uint64_t total_ms)
{
    std::uint64_t const max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t const total_us = total_ms > max / 1000 ? max : total_ms * 1000;
    std::uint64_t const divisor = total_us == 0 ? 1 : total_us;
    std::uint64_t const scaled = out_time_us > max / 100 ? max : out_time_us * 100;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(99, scaled / divisor));
}

void run_export(ExportJob job, ExportMode mode, std::vector<Segment> segments, ExportState& state,
    ExportEvents const& emit, ExportTimeouts timeouts)
{
    std::string const part = job.output.native() + ".part";
    auto const part_path = std::filesystem::path(part);
    Outcome outcome;
    auto remove_part = [&] {
        std::error_code ignored;
        std::filesystem::remove(part_path, ignored);
    };

    SpawnOptions options;
    options.program = job.ffmpeg;
    options.args = export_args(job, mode, segments, part);
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    auto spawned = ChildProcess::spawn(options);
    if (!spawned) {
        outcome.error = fmt::format("Não foi possível iniciar o FFmpeg: {}", spawned.error().detail());
    } else {
        pid_t const pid = spawned->pid();
        UniqueFd out = spawned->take_stdout();
        UniqueFd err = spawned->take_stderr();
        {
            std::scoped_lock lock(state.child_mutex);
            state.child = std::move(*spawned);
            // A cancel that came while FFmpeg was starting stops it now rather than after a whole export.
            if (state.cancel.load())
                ::kill(-pid, SIGKILL);
        }
        // FFmpeg blocks on a full error pipe: its standard error is read beside the progress.
        std::string stderr_text;
        std::optional<std::thread> stderr_reader;
        try {
            stderr_reader.emplace([&stderr_text, fd = std::move(err)]() mutable { stderr_text = read_to_end(std::move(fd)); });
        } catch (std::system_error const&) {
            ::kill(-pid, SIGKILL);
        }

        std::string pending;
        std::uint32_t last = 0;
        char buffer[8192];
        bool reading = true;
        // The stall guard. FFmpeg prints no progress while it finishes a large output (moving the index to the
        // front for +faststart rewrites the whole file, for as long as the disk needs), but it keeps writing the
        // part file: a change of its size or last-write time counts as progress as a progress line does. Only an
        // FFmpeg that does neither for `stall` is taken for stuck on its input or output.
        auto const check_every = std::clamp(timeouts.stall / 4, std::chrono::milliseconds(1), STALL_CHECK_EVERY);
        auto last_activity = std::chrono::steady_clock::now();
        auto output_mark = mark_of(part_path);
        while (reading) {
            auto const idle = std::chrono::steady_clock::now() - last_activity;
            if (idle >= timeouts.stall) {
                ::kill(-pid, SIGKILL);
                break;
            }
            auto const wait = std::min<std::chrono::milliseconds>(check_every,
                std::chrono::ceil<std::chrono::milliseconds>(timeouts.stall - idle));
            pollfd pfd { out.get(), POLLIN, 0 };
            int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                if (auto mark = mark_of(part_path); mark != output_mark) {
                    output_mark = mark;
                    last_activity = std::chrono::steady_clock::now();
                }
                continue;
            }
            ssize_t got = ::read(out.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            last_activity = std::chrono::steady_clock::now();
            pending.append(buffer, static_cast<std::size_t>(got));
            for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
                std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                if (!utf8::is_valid(line)) {
                    reading = false;
                    break;
                }
                auto value = progress_out_time_us(line);
                if (!value)
                    continue;
                auto percent = progress_percent(*value, job.total_ms);
                if (percent != last) {
                    emit("editor://progress", percent);
                    last = percent;
                }
            }
        }
        out.reset();

        // Waited for outside the lock, so cancel_export never waits for FFmpeg; the child stays unreaped (and
        // its pid reserved) until it is taken out of the slot.
        if (!wait_exited_unreaped(pid, timeouts.exit))
            ::kill(-pid, SIGKILL);
        std::optional<ChildProcess> child;
        {
            std::scoped_lock lock(state.child_mutex);
            child = std::move(state.child);
            state.child.reset();
        }
        std::optional<int> status;
        if (child) {
            status = child->try_wait();
            if (!status)
                status = child->kill_and_reap();
        }
        if (stderr_reader)
            stderr_reader->join();

        if (state.cancel.load()) {
            remove_part();
            outcome.error = "Exportação cancelada.";
        } else if (!child || !status || *status != 0) {
            remove_part();
            outcome.error = fmt::format("O FFmpeg falhou ao exportar. {}", utf8::trim(stderr_text));
        } else if (auto placed = place_output(part_path, job.output); !placed) {
            outcome.error = fmt::format("Não foi possível salvar o arquivo: {}", placed.error().detail());
        } else {
            outcome.output = *placed;
        }
    }

    state.busy.store(false);
    if (!outcome.error) {
        emit("editor://progress", 100);
        emit("editor://done", utf8::sanitize(outcome.output.filename().native()));
    } else {
        log::warn(TARGET, "exportação: {}", *outcome.error);
        emit("editor://error", *outcome.error);
    }
}

Result<void> start_export(std::shared_ptr<ExportState> state, ExportJob job, ExportMode mode,
    std::vector<Segment> segments, ExportEvents emit, ExportTimeouts timeouts)
{
    if (state->busy.exchange(true))
        return fail(AppError::invalid("Já existe uma exportação em andamento."));
    state->cancel.store(false);
    try {
        std::thread([state, job = std::move(job), mode, segments = std::move(segments), emit = std::move(emit),
                        timeouts]() mutable { run_export(std::move(job), mode, std::move(segments), *state, emit, timeouts); })
            .detach();
    } catch (std::system_error const& error) {
        state->busy.store(false);
        return fail(AppError::invalid(fmt::format("Não foi possível iniciar a exportação: {}", error_cause(error.code()))));
    }
    return {};
}

void cancel_export(ExportState& state)
{
    state.cancel.exchange(true);
    std::scoped_lock lock(state.child_mutex);
    if (state.child) {
        // The child is not reaped here: the export thread takes it out of the slot and reads its status.
        ::kill(-state.child->pid(), SIGKILL);
        ::kill(state.child->pid(), SIGKILL);
    }
}

}
