/*
 * Checks the command lines, time limits and file handling of FfmpegMuxer without running either
 * program. A FakeRunner shared by the test and the muxer records each call, answers the probe with
 * preset text and writes the output file that FFmpeg would. A normal mux is therefore two recorded
 * calls, the probe at index 0 and FFmpeg at index 1, and the tests read their expectations from
 * there.
 */
#include "capture/muxer.h"

#include "capture/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velkar::capture {
namespace {

using namespace std::chrono_literals;

struct Call {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::chrono::milliseconds timeout;
};

/// Records what it is asked to run; ffprobe prints `probe_output`, FFmpeg "succeeds" by writing its output file.
class FakeRunner final : public CommandRunner {
public:
    // The reply to the probe, with a line break at its end; nullopt stands for a probe that
    // failed.
    std::optional<std::string> probe_output { "0.000000\n" };
    bool ffmpeg_succeeds { true };
    std::vector<Call> calls;

    bool run_with_timeout(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::chrono::milliseconds timeout) override
    {
        calls.push_back({ program, args, timeout });
        // Relies on the output path being the last argument. The file is written even when the run
        // is set to fail, which gives the muxer a partial file to remove.
        std::ofstream(args.back()) << "mp4";
        return ffmpeg_succeeds;
    }
    std::optional<std::string> run_capture(std::filesystem::path const& program, std::vector<std::string> const& args,
        std::chrono::milliseconds timeout) override
    {
        calls.push_back({ program, args, timeout });
        return probe_output;
    }
};

// Cuts at every single space, so two in a row would give an empty word. No expected argument may
// contain a space, which is why the whole filter graph is written without one.
std::vector<std::string> split(std::string const& text)
{
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    out.push_back(word);
    return out;
}

// Members are initialised in this order: dir must precede the paths built from it, and runner must
// precede the muxer that receives it. The paths are only names; no sound or video file exists
// unless a test creates it.
struct MuxFixture {
    test::TempDir dir;
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    FfmpegMuxer muxer { "/opt/ff/ffmpeg", ffprobe_path_for("/opt/ff/ffmpeg"), runner };
    std::filesystem::path video = dir / "seg_0001.mkv";
    std::filesystem::path sys = dir / "seg_0001.sys.wav";
    std::filesystem::path mic = dir / "seg_0001.mic.wav";
    std::filesystem::path out = dir / "seg_0001.mp4";
};

TEST(FfmpegMuxer, ProbesTheVideoStartAndBuildsTheArgumentsForEachTrackLayout)
{
    // V, S, M and O.part are placeholders, replaced by the real paths after splitting, so a space
    // in the temporary folder's path cannot break an argument apart.
    std::string const head = "-hide_banner -loglevel error -y -i V";
    std::string const tail = "-c:v copy -c:a aac -b:a 192k -shortest -movflags +faststart -f mp4 O.part";
    struct Case {
        char const* name;
        bool with_sys;
        bool with_mic;
        bool separate;
        std::string middle;
    };
    // The separate flag matters only with two tracks: "system only" passes false and "microphone
    // only" true, yet both expect one mapped track with its own title. Input 0 is the video, so
    // the sounds count from 1.
    for (auto const& c : {
             Case { "mixed", true, true, false,
                 "-ss 0.000 -i S -ss 0.000 -i M -filter_complex "
                 "[1:a][2:a]amix=inputs=2:duration=longest:normalize=0,alimiter=limit=0.95[a] -map 0:v -map [a] "
                 "-metadata:s:a:0 title=Áudio -metadata:s:a:0 handler_name=Áudio" },
             Case { "separate", true, true, true,
                 "-ss 0.000 -i S -ss 0.000 -i M -map 0:v -map 1:a -map 2:a -metadata:s:a:0 title=Sistema -metadata:s:a:0 "
                 "handler_name=Sistema -metadata:s:a:1 title=Microfone -metadata:s:a:1 handler_name=Microfone" },
             Case { "system only", true, false, false, "-ss 0.000 -i S -map 0:v -map 1:a -metadata:s:a:0 title=Sistema -metadata:s:a:0 "
                 "handler_name=Sistema" },
             Case { "microphone only", false, true, true, "-ss 0.000 -i M -map 0:v -map 1:a -metadata:s:a:0 title=Microfone -metadata:s:a:0 "
                 "handler_name=Microfone" },
             Case { "no sound", false, false, false, "-map 0:v" },
         }) {
        SCOPED_TRACE(c.name);
        MuxFixture f;
        auto error = f.muxer.mux_segment_audio(f.video, c.with_sys ? std::optional(f.sys) : std::nullopt,
            c.with_mic ? std::optional(f.mic) : std::nullopt, c.separate, 0, f.out);
        EXPECT_EQ(error, std::nullopt);
        // An assertion that stops the case, because the checks below index both calls.
        ASSERT_EQ(f.runner->calls.size(), 2u);
        EXPECT_EQ(f.runner->calls[0].program, "/opt/ff/ffprobe");
        EXPECT_EQ(f.runner->calls[0].args,
            (std::vector<std::string> { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time", "-of",
                "csv=p=0", f.video.string() }));
        EXPECT_EQ(f.runner->calls[1].program, "/opt/ff/ffmpeg");
        auto expected = split(head + " " + c.middle + " " + tail);
        for (auto& word : expected) {
            // Only whole words are replaced, so a capital letter inside a title such as
            // "Microfone" is left alone.
            if (word == "V")
                word = f.video.string();
            else if (word == "S")
                word = f.sys.string();
            else if (word == "M")
                word = f.mic.string();
            else if (word == "O.part")
                word = f.out.string() + ".part";
        }
        EXPECT_EQ(f.runner->calls[1].args, expected);
        // The finished file appears under its own name only.
        EXPECT_TRUE(std::filesystem::exists(f.out));
        EXPECT_FALSE(std::filesystem::exists(f.out.string() + ".part"));
    }
}

// The expected shift is the video's start plus the offset. A result of zero or more skips that
// much sound with -ss; a negative one delays the sound by its size with -itsoffset. So 0.025 s
// with -100 ms gives -75 ms, hence "-itsoffset 0.075".
TEST(FfmpegMuxer, TheOffsetMovesTheSoundEarlierOrLater)
{
    struct Case {
        std::string start_time;
        std::int32_t offset_ms;
        std::string option;
        std::string value;
    };
    // The third case has white space around the number, which must be accepted, and lands exactly
    // on zero, which still uses -ss. The fourth keeps three decimals: 1.2345 becomes 1.234.
    for (auto const& c : { Case { "0.000000", 60, "-ss", "0.060" }, Case { "0.025000", -100, "-itsoffset", "0.075" },
             Case { " 0.1\n", -100, "-ss", "0.000" }, Case { "1.2345", 0, "-ss", "1.234" } }) {
        SCOPED_TRACE(c.start_time);
        MuxFixture f;
        f.runner->probe_output = c.start_time;
        ASSERT_EQ(f.muxer.mux_segment_audio(f.video, f.sys, f.mic, false, c.offset_ms, f.out), std::nullopt);
        auto const& args = f.runner->calls.at(1).args;
        // The six head words take indexes 0 to 5, so 6 and 7 are the option before the system
        // sound. Its "-i" and path fill 8 and 9, which puts the microphone's option at 10 and 11;
        // both tracks must move alike.
        EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.begin() + 8), (std::vector<std::string> { c.option, c.value }));
        EXPECT_EQ(std::vector<std::string>(args.begin() + 10, args.begin() + 12), (std::vector<std::string> { c.option, c.value }));
    }
}

TEST(FfmpegMuxer, FailuresGiveTheirFragmentsAndLeaveNoPartialFile)
{
    // No reply, an empty one, plain words and a number with trailing text must all be refused;
    // "1.5x" must not pass as 1.5.
    for (std::optional<std::string> probe : { std::optional<std::string> {}, std::optional<std::string> { "" },
             std::optional<std::string> { "abc" }, std::optional<std::string> { "N/A" }, std::optional<std::string> { "1.5x" } }) {
        MuxFixture f;
        f.runner->probe_output = probe;
        EXPECT_EQ(f.muxer.mux_segment_audio(f.video, f.sys, std::nullopt, false, 0, f.out),
            "não foi possível ler o início do vídeo (ffprobe)");
        EXPECT_EQ(f.runner->calls.size(), 1u) << "FFmpeg must not run without a start time";
    }

    MuxFixture f;
    // The fake still writes the ".part" file here, so the last check proves that the muxer deletes
    // it after a failure.
    f.runner->ffmpeg_succeeds = false;
    EXPECT_EQ(f.muxer.mux_segment_audio(f.video, f.sys, f.mic, true, 0, f.out), "o FFmpeg não conseguiu montar o MP4 do trecho");
    // Neither sound file exists in this fixture, so this is the base limit with nothing added for
    // length.
    EXPECT_EQ(f.runner->calls.at(1).timeout, 180s);
    EXPECT_FALSE(std::filesystem::exists(f.out));
    EXPECT_FALSE(std::filesystem::exists(f.out.string() + ".part"));
}

TEST(FfmpegMuxer, ALongSegmentGetsMoreTimeToMux)
{
    // The size is a 44-byte header plus 3600 s of 384000 bytes, which is 48000 frames of two
    // 4-byte samples each second. The file has to be created before it can be resized.
    MuxFixture f;
    // An hour of stereo float sound, as a sparse file.
    std::filesystem::resize_file((std::ofstream(f.sys), f.sys), 44 + 3600ull * 384000);
    ASSERT_EQ(f.muxer.mux_segment_audio(f.video, f.sys, std::nullopt, false, 0, f.out), std::nullopt);
    // The extra time is a tenth of the sound's length: 3600 s adds 360 s to the base 180 s, 540 s
    // in all.
    EXPECT_EQ(f.runner->calls.at(1).timeout, 180s + 360s);
    // A bare program name stays bare, while "/opt/ff/ffmpeg" in the fixture gives the ffprobe in
    // the same folder.
    EXPECT_EQ(ffprobe_path_for("ffmpeg"), "ffprobe");
}

}
}
