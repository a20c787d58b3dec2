/*
 * Clips are made and read back by running ffmpeg and ffprobe as child processes with a time limit.
 * A clip that cannot be made fails the test, while a probe that cannot run yields an empty result
 * for the caller to check. The script writers and the log reader share one format, in which a line
 * "--" closes each call.
 */
#include "support/media_clips.h"

#include "core/child_process.h"
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velkar::test {

void make_clip(std::filesystem::path const& file, ClipShape const& shape)
{
    auto const duration = numbers::to_text(shape.seconds);
    SpawnOptions options;
    options.program = "ffmpeg";
    options.args = { "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
        "testsrc=size=" + shape.size + ":rate=30:duration=" + duration };
    if (shape.audio)
        options.args.insert(options.args.end(), { "-f", "lavfi", "-i", "sine=frequency=440:duration=" + duration });
    // testsrc produces RGB frames; yuv420p gives the common 4:2:0 H.264 that players can decode.
    options.args.insert(options.args.end(), { "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p" });
    // The container field picks only the audio codec. FFmpeg chooses the muxer from the file's
    // extension, so the two have to agree.
    if (shape.audio)
        options.args.insert(options.args.end(), { "-c:a", shape.container == "avi" ? "libmp3lame" : "aac" });
    options.args.insert(options.args.end(), { "-shortest", file.native() });
    auto run = run_and_capture(options, std::chrono::seconds(60));
    if (!run || run->exit_code != 0)
        ADD_FAILURE() << "ffmpeg could not make " << file << ": " << (run ? run->stderr_text : "not started");
}

namespace {

    // Not started, timed out or a nonzero exit all become empty text, so the callers need no error
    // path of their own.
    std::string ffprobe(std::vector<std::string> args)
    {
        SpawnOptions options;
        options.program = "ffprobe";
        options.args = std::move(args);
        auto run = run_and_capture(options, std::chrono::seconds(30));
        return run && run->exit_code == 0 ? run->stdout_text : std::string();
    }

    std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        return text;
    }

}

std::optional<std::uint64_t> probe_duration_ms(std::filesystem::path const& file)
{
    auto text = trimmed(ffprobe({ "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.native() }));
    auto seconds = numbers::parse_double(text);
    if (!seconds)
        return std::nullopt;
    // Adding 0.5 before the cast rounds to the nearest millisecond: 2.9996 s gives 3000.1, stored
    // as 3000.
    return static_cast<std::uint64_t>(*seconds * 1000.0 + 0.5);
}

std::string probe_video_size(std::filesystem::path const& file)
{
    auto text = trimmed(ffprobe({ "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
        "csv=p=0:s=x", file.native() }));
    return text;
}

std::vector<std::string> probe_codecs(std::filesystem::path const& file)
{
    std::istringstream lines(ffprobe({ "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file.native() }));
    std::vector<std::string> codecs;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            codecs.push_back(line);
    return codecs;
}

void write_script(std::filesystem::path const& path, std::string const& body)
{
    {
        // The inner block closes the stream, so the whole script is on disk before it is made
        // executable.
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
            | std::filesystem::perms::group_exec | std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
}

void write_logging_tool(std::filesystem::path const& path, std::filesystem::path const& log, std::string const& body)
{
    // Logging comes before the body, so a call is recorded even when the body fails or exits
    // early.
    write_script(path, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.native() + "'; done\necho -- >> '"
            + log.native() + "'\n" + body);
}

std::vector<std::vector<std::string>> read_tool_log(std::filesystem::path const& log)
{
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(log);
    std::vector<std::string> current;
    for (std::string line; std::getline(in, line);) {
        if (line == "--") {
            // Only "--" stores a call: the lines "-y", "a.mp4", "--" give one call with two
            // arguments, and a lone "--" gives a call with none.
            calls.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return calls;
}

}
