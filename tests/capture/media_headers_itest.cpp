/*
 * Compares read_media_headers with ffprobe on files made by the real ffmpeg, then checks which
 * files it must decline. Small helpers assemble the argument lists: picture gives the video part,
 * with_sound adds a sound input, and ffmpeg runs the result. Their order matters, since inputs are
 * inserted at fixed positions. One file is made differently, by killing ffmpeg while it writes.
 */
#include "capture/media_headers.h"

#include "capture/finalize.h"
#include "capture/process.h"
#include "core/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace velkar::capture {
namespace {

using namespace std::chrono_literals;

// Puts the common options in front, so callers pass only inputs, encoding options and, last, the
// output path. -y lets a run replace an existing file.
bool ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), { "-hide_banner", "-loglevel", "error", "-y" });
    return run_command_with_timeout("ffmpeg", args, 60s);
}

// The first four arguments are the picture input and the rest are output options. with_sound
// depends on that split. The source has no end, so callers set a length with -t.
std::vector<std::string> picture(char const* codec = "libx264")
{
    return { "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-c:v", codec, "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30" };
}

std::vector<std::string> with_sound(std::vector<std::string> args, char const* rate = "48000", char const* layout = "stereo")
{
    std::vector<std::string> sound = { "-f", "lavfi", "-i", std::string("anoisesrc=r=") + rate + ":a=0.1" };
    // Inputs must come before the output options, so the sound goes in right after the four
    // arguments of the picture, as input 1.
    args.insert(args.begin() + 4, sound.begin(), sound.end());
    // Building a std::string makes this compare the text; two char pointers would compare
    // addresses.
    args.insert(args.end(), { "-map", "0:v", "-map", "1:a", "-c:a", "aac", "-b:a", "128k", "-ac", layout == std::string("mono") ? "1" : "2" });
    return args;
}

// Matroska as a capture segment leaves it when the program is killed mid-way: no duration and an
// open last cluster.
void make_killed_capture(std::filesystem::path const& path)
{
    // Started as a child process and not through the helper above, because the run has to be
    // killed before it ends.
    SpawnOptions options;
    options.program = "ffmpeg";
    // -re makes ffmpeg produce frames at playback speed, and without -t it never finishes by
    // itself, so it is still writing when killed. Flushing each packet and keeping clusters to
    // 1000 ms brings data to the disk early.
    options.args = { "-hide_banner", "-loglevel", "error", "-y", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-c:v", "libx264",
        "-preset", "ultrafast", "-flush_packets", "1", "-cluster_time_limit", "1000", path.string() };
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    // Killed once some frames are out, however slow the machine is today.
    auto const until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // These bytes open a Matroska cluster, where the frames are. Waiting for 20000 bytes
        // beyond them makes sure that the file holds real data and not just headers.
        auto cluster = bytes.find("\x1F\x43\xB6\x75");
        if (cluster != std::string::npos && bytes.size() > cluster + 20000)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the capture wrote no frames";
        std::this_thread::sleep_for(50ms);
    }
    // Also waits for the process to end, so nothing writes to the file while the test reads it.
    child->kill_and_reap();
}

// The headers the program reads itself say what ffprobe says, for every kind of file a session holds.
TEST(MediaHeaders, AgreeWithFfprobe)
{
    velkar::test::TempDir dir;
    struct Case {
        char const* name;
        std::vector<std::string> args; ///< none: made by hand below
    };
    auto two_tracks = with_sound(picture());
    // Position 8 is just after the picture and sound inputs, four arguments each, so the tone
    // becomes input 2. The added -map 2:a is what brings it into the file as a second track.
    two_tracks.insert(two_tracks.begin() + 8, { "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000" });
    two_tracks.insert(two_tracks.end(), { "-map", "2:a" });
    Case const cases[] = {
        { "faststart.mp4", [] {
             auto a = with_sound(picture());
             a.insert(a.end(), { "-t", "2.5", "-movflags", "+faststart" });
             return a;
         }() },
        { "index_behind.mp4", [] {
             // Without faststart the index is written after the data. The 44100 Hz mono sound also
             // shows that the rate and channels are read from the file and not assumed.
             auto a = with_sound(picture(), "44100", "mono");
             a.insert(a.end(), { "-t", "1.2" });
             return a;
         }() },
        { "two_tracks.mp4", [&] {
             auto a = two_tracks;
             a.insert(a.end(), { "-t", "2", "-movflags", "+faststart" });
             return a;
         }() },
        { "picture.mp4", [] {
             auto a = picture();
             a.insert(a.end(), { "-t", "1" });
             return a;
         }() },
        { "h265.mp4", [] {
             auto a = picture("libx265");
             a.insert(a.end(), { "-x265-params", "log-level=error", "-tag:v", "hvc1", "-t", "1" });
             return a;
         }() },
        { "capture.mkv", [] {
             auto a = picture();
             a.insert(a.end(), { "-t", "1.5" });
             return a;
         }() },
        { "sound.mkv", [] {
             auto a = with_sound(picture());
             a.insert(a.end(), { "-t", "1" });
             return a;
         }() },
        { "killed.mkv", {} },
    };
    ChildCommandRunner runner;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / c.name;
        // Only killed.mkv has no arguments.
        if (c.args.empty()) {
            make_killed_capture(path);
        } else {
            // A copy, because the cases are const and the output path has to be added at the end.
            auto args = c.args;
            args.push_back(path.string());
            ASSERT_TRUE(ffmpeg(args));
        }
        auto probed = probe_media(runner, "ffprobe", path);
        ASSERT_TRUE(probed);
        auto read = read_media_headers(path);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->video_streams, probed->video_streams);
        EXPECT_EQ(read->audio_streams, probed->audio_streams);
        EXPECT_EQ(read->sample_rate, probed->sample_rate);
        EXPECT_EQ(read->channels, probed->channels);
        // Within one millisecond, much tighter than the length of a frame at 30 per second, about
        // 33 ms.
        EXPECT_NEAR(read->duration_seconds, probed->duration_seconds, 0.001);
    }
}

// What the reader cannot tell is left to ffprobe: other containers, files cut short before their index,
// anything that is not a media file at all.
TEST(MediaHeaders, LeavesToFfprobeWhatItCannotRead)
{
    velkar::test::TempDir dir;
    auto avi = dir / "joined.avi";
    auto args = picture();
    args.insert(args.end(), { "-t", "1", avi.string() });
    ASSERT_TRUE(ffmpeg(args));
    // Made without faststart, so its index is the last part of the file. The cut copy below
    // depends on that.
    auto whole = dir / "whole.mp4";
    args = with_sound(picture());
    args.insert(args.end(), { "-t", "1", whole.string() });
    ASSERT_TRUE(ffmpeg(args));
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto cut = dir / "cut.mp4";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 200); // the index is behind the data
    auto lying = dir / "lying.mp4";
    // A box starts with a four-byte size, highest byte first, and a four-letter type. This one
    // claims 4294967280 bytes, while the whole file has 32 + 8 + 64 = 104, so the size must be
    // checked against the file before it is used.
    std::string huge_box = bytes.substr(0, 32) + std::string("\xff\xff\xff\xf0moov", 8) + std::string(64, '\0');
    std::ofstream(lying, std::ios::binary) << huge_box;
    // A capture killed before its first frame: the Matroska headers and nothing after them.
    auto capture = dir / "capture.mkv";
    args = picture();
    args.insert(args.end(), { "-t", "1", capture.string() });
    ASSERT_TRUE(ffmpeg(args));
    std::ifstream capture_in(capture, std::ios::binary);
    std::string capture_bytes((std::istreambuf_iterator<char>(capture_in)), std::istreambuf_iterator<char>());
    auto first_cluster = capture_bytes.find("\x1F\x43\xB6\x75");
    // Without this check a failed search would give npos, and substr would then copy the whole
    // capture instead of its headers.
    ASSERT_NE(first_cluster, std::string::npos);
    auto headers_only = dir / "headers_only.mkv";
    std::ofstream(headers_only, std::ios::binary) << capture_bytes.substr(0, first_cluster);
    auto text = dir / "notes.mp4";
    std::ofstream(text) << "not a video";
    // Points to a file that reads well under its own name, so it is turned down for being a link.
    std::filesystem::create_symlink(whole, dir / "link.mp4");

    // The last two are a path that does not exist and a folder; both must give no value, like the
    // unreadable files.
    for (auto const& path : { avi, cut, lying, headers_only, text, dir / "link.mp4", dir / "missing.mp4", dir.path() }) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(read_media_headers(path));
    }
    // The complete files behind the cut and headers-only copies are accepted, so those copies fail
    // because of what they lack and not because of how they were encoded.
    EXPECT_TRUE(read_media_headers(whole));
    EXPECT_TRUE(read_media_headers(capture));
}

}
}
