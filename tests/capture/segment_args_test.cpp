/*
 * Checks the FFmpeg arguments built for one recording segment: the whole command line, the filter
 * graph, the grab's queue length and the low-delay options of the encoders. plan_for supplies a
 * baseline plan, the tests change the fields they are about, and whole command lines are compared
 * with lists joined from HEAD, READER_INPUT, the case's input and tail_for. Argument order is part
 * of what is checked, because FFmpeg applies an option to the input or output that follows it.
 * These tests look only at the returned values and never run FFmpeg.
 */
#include "capture/session.h"

#include <gtest/gtest.h>

namespace velkar::capture {
namespace {

using Args = std::vector<std::string>;

// Fields not set here keep CapturePlan's own defaults, and the whole-command tests depend on that
// for resolution and container. The session folder and encoder are repeated as literals in
// tail_for, so change both places together.
CapturePlan plan_for(CaptureSource source)
{
    CapturePlan plan;
    plan.encoder = "libx264";
    plan.fps = 30;
    plan.cursor = true;
    plan.quality = settings::Quality::Medium;
    plan.session_dir = "/rec/.vlk-sessao-20250131-142501";
    plan.source = std::move(source);
    // Comes back as the start of the grab's "-i" value: ":7+1920,0" for a monitor at that offset,
    // and plain ":7" for a window, which is chosen by "-window_id" instead.
    plan.display = ":7";
    return plan;
}

// Builds what must follow the inputs: quality goes right after the codec, and extra goes right
// before "-fps_mode".
Args tail_for(std::string const& graph, Args quality, Args extra = {})
{
    Args args { "-filter_complex", graph, "-map", "[v]", "-c:v", "libx264" };
    args.insert(args.end(), quality.begin(), quality.end());
    // These are the values for plan_for's 30 fps: a lookahead of 3 and 4 threads hold 3 + 4 - 1 =
    // 6 frames, exactly the 0.2 s that the low-delay test allows.
    args.insert(args.end(), { "-x264-params", "threads=4:rc-lookahead=3:sync-lookahead=0" });
    args.insert(args.end(), extra.begin(), extra.end());
    // Two outputs follow each other here. Everything up to the .mkv path belongs to the recorded
    // file; the options after it, from the second "-map" on, belong to the MJPEG preview written
    // to standard output.
    args.insert(args.end(),
        { "-fps_mode", "passthrough", "-enc_time_base", "-1", "-flush_packets", "1", "-cluster_time_limit", "100",
            "/rec/.vlk-sessao-20250131-142501/seg_0001.mkv", "-map", "[p]", "-an", "-f", "mjpeg", "-q:v", "7", "pipe:1" });
    return args;
}

// Takes the first list by value, so the shared constants stay as they are and calls can be nested.
Args join(Args a, Args const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Args const HEAD { "-hide_banner", "-loglevel", "level+info", "-nostats", "-y" };
Args const X264_MEDIUM { "-preset", "veryfast", "-crf", "23" };
// The unused first input that gives the screen grab a reading thread of its own.
Args const READER_INPUT { "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono" };
// Splits the picture in two: [v] is the stream tail_for maps to the file, and [p0] becomes the
// small preview [p]. A height of -2 keeps the proportions and rounds to an even number, so
// 1280x720 becomes 480x270.
std::string const PREVIEW = ",split=2[v][p0];[p0]fps=5,scale=480:-2,format=yuvj420p[p]";

TEST(SegmentArgs, EachSourceKind)
{
    struct Case {
        char const* name;
        CaptureSource source;
        bool cursor;
        Args input;
        std::string graph;
    };
    // The graphs read [1:v] because READER_INPUT is input 0. A region's four numbers are distances
    // from its monitor's left, top, right and bottom edges: 1280 - 100 - 540 = 640 wide, 720 - 50
    // - 190 = 480 high, placed at x 1920 + 100 = 2020. Odd sizes lose a pixel since nv12 stores
    // colour for blocks of two by two. A window's size is not known in advance, so its rounding
    // happens in the graph's crop step.
    Case const cases[] = {
        { "monitor", MonitorSource { 1, { 1920, 0, 1280, 720 } }, true,
            { "-thread_queue_size", "30", "-f", "x11grab", "-framerate", "30", "-draw_mouse", "1", "-video_size", "1280x720", "-i",
                ":7+1920,0" },
            "[1:v]format=nv12" + PREVIEW },
        { "monitor of odd size", MonitorSource { 0, { 0, 0, 1367, 769 } }, false,
            { "-thread_queue_size", "30", "-f", "x11grab", "-framerate", "30", "-draw_mouse", "0", "-video_size", "1366x768", "-i",
                ":7+0,0" },
            "[1:v]format=nv12" + PREVIEW },
        { "region", RegionSource { 1, 100, 50, 540, 190, { 1920, 0, 1280, 720 } }, true,
            { "-thread_queue_size", "30", "-f", "x11grab", "-framerate", "30", "-draw_mouse", "1", "-video_size", "640x480", "-i",
                ":7+2020,50" },
            "[1:v]format=nv12" + PREVIEW },
        { "window", WindowSource { 4194313 }, true,
            { "-thread_queue_size", "16", "-f", "x11grab", "-framerate", "30", "-draw_mouse", "1", "-window_id", "4194313", "-i", ":7" },
            "[1:v]crop=trunc(iw/2)*2:trunc(ih/2)*2,format=nv12" + PREVIEW },
    };
    for (auto const& c : cases) {
        auto plan = plan_for(c.source);
        plan.cursor = c.cursor;
        auto const video = plan.session_dir / "seg_0001.mkv";
        EXPECT_EQ(segment_args(plan, video, std::nullopt), join(join(join(HEAD, READER_INPUT), c.input), tail_for(c.graph, X264_MEDIUM)))
            << c.name;
    }
}

// The grab's queue covers a second of frames while the encoder starts, within 512 MiB of pixels, and never
// falls below FFmpeg's default of 8; a window, whose size is unknown, counts as 4K.
TEST(SegmentArgs, CaptureQueueFollowsTheRateWithinAMemoryBound)
{
    struct Case {
        CaptureSource source;
        std::uint32_t fps;
        std::uint32_t frames;
    };
    // At four bytes a pixel, 512 MiB holds 64 frames of 1920x1080, so the rate decides and gives
    // 60. It holds 16 frames of 3840x2160, and only 4 of 7680x4320, which the minimum raises to 8.
    // The region measures 1280x720 once its margins are taken off, so a full second fits.
    Case const cases[] = {
        { MonitorSource { 0, { 0, 0, 1920, 1080 } }, 60, 60 },
        { MonitorSource { 0, { 0, 0, 3840, 2160 } }, 60, 16 },
        { MonitorSource { 0, { 0, 0, 7680, 4320 } }, 30, 8 },
        { MonitorSource { 0, { 0, 0, 1280, 720 } }, 5, 8 },
        // The region's own size counts, not its monitor's.
        { RegionSource { 0, 100, 100, 4380, 2420, { 0, 0, 5760, 3240 } }, 60, 60 },
        { WindowSource { 7 }, 60, 16 },
    };
    for (auto const& c : cases) {
        auto plan = plan_for(c.source);
        plan.fps = c.fps;
        EXPECT_EQ(capture_queue_frames(plan), c.frames) << c.fps << " fps";
    }
}

TEST(SegmentGraph, ScaleStepAndAudioTimeBase)
{
    struct Case {
        settings::Resolution resolution;
        std::optional<std::uint64_t> time_base;
        std::string graph;
    };
    // Scaling comes before the split, so file and preview both get it. min(ih,720) never enlarges
    // a smaller picture, and the quotes keep its comma from ending the filter. The audio time base
    // is in microseconds; dividing by 1000000*TB turns it into the stream's own ticks before it is
    // subtracted.
    Case const cases[] = {
        { settings::Resolution::Source, std::nullopt, "[1:v]format=nv12" + PREVIEW },
        { settings::Resolution::P720, std::nullopt, "[1:v]format=nv12,scale=-2:'min(ih,720)'" + PREVIEW },
        { settings::Resolution::P1440, std::nullopt, "[1:v]format=nv12,scale=-2:'min(ih,1440)'" + PREVIEW },
        { settings::Resolution::P2160, std::nullopt, "[1:v]format=nv12,scale=-2:'min(ih,2160)'" + PREVIEW },
        { settings::Resolution::P1080, 1700000000123456u,
            "[1:v]format=nv12,scale=-2:'min(ih,1080)',setpts=PTS-1700000000123456/(1000000*TB)" + PREVIEW },
    };
    for (auto const& c : cases) {
        auto plan = plan_for(MonitorSource { 0, { 0, 0, 1920, 1080 } });
        plan.fps = 60;
        plan.resolution = c.resolution;
        EXPECT_EQ(segment_filter_graph(plan, c.time_base), c.graph);
    }
}

TEST(SegmentArgs, WithSoundTheCaptureTimestampsReachTheGraphUnshifted)
{
    // With sound, the graph subtracts the audio's start time from the frame timestamps. FFmpeg
    // normally moves an input's timestamps to start at zero, and subtracting after that would put
    // every frame far before zero; "-copyts" turns that shift off.
    auto plan = plan_for(MonitorSource { 0, { 0, 0, 640, 480 } });
    auto const with_sound = segment_args(plan, "/x/seg_0001.mkv", 1700000000123456u);
    auto const silent = segment_args(plan, "/x/seg_0001.mkv", std::nullopt);
    EXPECT_EQ(std::count(with_sound.begin(), with_sound.end(), "-copyts"), 1);
    // Global, so ahead of the input; without sound the file simply starts at zero.
    EXPECT_LT(std::find(with_sound.begin(), with_sound.end(), "-copyts"), std::find(with_sound.begin(), with_sound.end(), "-i"));
    EXPECT_EQ(std::count(silent.begin(), silent.end(), "-copyts"), 0);
}

// What a crash can lose inside the encoder: the frames it holds, at most 0.2 s of picture at every rate.
TEST(SegmentArgs, CpuEncodersHoldAtMostAFifthOfASecond)
{
    // Reads the number after "key=", stopping at the ':' that follows. This is a plain text
    // search, so pass the key in full: "threads" also matches inside "frame-threads". A missing
    // key is reported as a failure and gives 0, so std::stoi never sees unrelated text.
    auto value = [](std::string const& params, std::string const& key) {
        auto at = params.find(key + "=");
        EXPECT_NE(at, std::string::npos) << key << " in " << params;
        return at == std::string::npos ? 0 : std::stoi(params.substr(at + key.size() + 1));
    };
    for (std::uint32_t fps : { 24u, 30u, 60u, 120u }) {
        auto x264 = low_delay_args("libx264", fps);
        ASSERT_EQ(x264.size(), 2u);
        EXPECT_EQ(x264[0], "-x264-params");
        int const threads = value(x264[1], "threads");
        // The fast preset's three B-frames are decided inside the lookahead.
        int const lookahead = std::max(3, value(x264[1], "rc-lookahead"));
        EXPECT_EQ(value(x264[1], "sync-lookahead"), 0);
        EXPECT_GE(threads, 2) << fps;
        // At 24 fps the bound is 4.8 frames, so a lookahead of 3 leaves room for just the two
        // threads demanded above. The 1e-9 absorbs rounding where the sum lands exactly on 0.2.
        EXPECT_LE(double(lookahead + threads - 1) / fps, 0.2 + 1e-9) << fps << ": " << x264[1];

        auto x265 = low_delay_args("libx265", fps);
        ASSERT_EQ(x265.size(), 2u);
        EXPECT_EQ(x265[0], "-x265-params");
        // It refuses a lookahead that does not exceed the B-frame run.
        EXPECT_GT(value(x265[1], "rc-lookahead"), value(x265[1], "bframes")) << x265[1];
        EXPECT_LE(double(value(x265[1], "rc-lookahead") + value(x265[1], "frame-threads") - 1) / fps, 0.2 + 1e-9) << fps;
    }
    // A hardware encoder gets no such parameters at all.
    EXPECT_TRUE(low_delay_args("h264_nvenc", 60).empty());
}

TEST(SegmentArgs, NoBFramesOnlyForAviWithNvencOrQsv)
{
    struct Case {
        std::string encoder;
        settings::Container container;
        bool bf0;
    };
    // Encoder and container decide together: either one alone leaves "-bf" out. The container is
    // the finished file's, while the segment itself is still named .mkv.
    Case const cases[] = {
        { "h264_nvenc", settings::Container::Avi, true },
        { "h264_qsv", settings::Container::Avi, true },
        { "h264_amf", settings::Container::Avi, false },
        { "libx264", settings::Container::Avi, false },
        { "h264_nvenc", settings::Container::Mp4, false },
        { "h264_qsv", settings::Container::Mp4, false },
    };
    for (auto const& c : cases) {
        auto plan = plan_for(MonitorSource { 0, { 0, 0, 640, 480 } });
        plan.encoder = c.encoder;
        plan.container = c.container;
        auto args = segment_args(plan, "/x/seg_0001.mkv", std::nullopt);
        auto bf = std::find(args.begin(), args.end(), "-bf");
        EXPECT_EQ(bf != args.end(), c.bf0) << c.encoder;
        if (bf != args.end()) {
            // Reading two places past "-bf" stays inside the list because the output options
            // follow it; this also pins its place just before "-fps_mode".
            EXPECT_EQ(*(bf + 1), "0");
            EXPECT_EQ(*(bf + 2), "-fps_mode");
        }
    }
}

}
}
