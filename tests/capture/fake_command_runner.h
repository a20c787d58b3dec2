#pragma once

#include "capture/process.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velkar::capture::test {

/// A CommandRunner that runs nothing: it records every call and answers from what the test set up.
/// By default an FFmpeg run "succeeds" by writing a few bytes to its last argument (the output).
class FakeCommandRunner final : public CommandRunner {
public:
    struct Call {
        std::filesystem::path program;
        std::vector<std::string> args;
        std::chrono::milliseconds timeout;
    };

    /// Decides a run_with_timeout call; the default writes the output file and succeeds.
    std::function<bool(Call const&)> on_run = [](Call const& call) {
        std::ofstream(call.args.back(), std::ios::binary) << "joined";
        return true;
    };
    /// ffprobe answers by the probed file's name (its last argument); none means "could not run".
    std::map<std::string, std::string> probe_answers;

    bool run_with_timeout(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::chrono::milliseconds timeout) override
    {
        Call call { program, args, timeout };
        {
            std::scoped_lock lock(m_mutex);
            runs.push_back(call);
        }
        return on_run(call);
    }

    std::optional<std::string> run_capture(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::chrono::milliseconds timeout) override
    {
        std::scoped_lock lock(m_mutex);
        captures.push_back({ program, args, timeout });
        auto found = probe_answers.find(std::filesystem::path(args.back()).filename().string());
        if (found == probe_answers.end())
            return std::nullopt;
        return found->second;
    }

    std::vector<Call> runs;
    std::vector<Call> captures;

private:
    std::mutex m_mutex;
};

/// ffprobe's JSON for a file with one video stream, `audio` audio streams and `seconds` of duration.
inline std::string probe_json(int audio, double seconds)
{
    std::string streams = R"({"codec_type":"video"})";
    for (int i = 0; i < audio; ++i)
        streams += R"(,{"codec_type":"audio","sample_rate":"48000","channels":2})";
    return "{\"streams\":[" + streams + "],\"format\":{\"duration\":\"" + std::to_string(seconds) + "\"}}";
}

}
