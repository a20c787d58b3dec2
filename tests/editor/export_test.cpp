/*
 * Checks the path from a user's chosen segments to an ffmpeg command: decoding the JSON arguments,
 * validating the cuts, naming the output, building the argument list and reading progress back.
 * Results are compared as exact text or whole lists in most places, so message wording and
 * argument order are part of the contract. The command-line test reuses one job and turns its
 * audio on midway, so the order of its blocks matters.
 */
#include "editor/export_job.h"
#include "editor/export_request.h"

#include <gtest/gtest.h>

namespace velkar::editor {
namespace {

// Folds both outcomes into one string: an accepted list gives "ok", a refused one its exact
// message.
std::string cuts_error(std::vector<Segment> const& segments, std::uint64_t duration_ms)
{
    auto r = validate_cuts(segments, duration_ms);
    return r ? "ok" : app_error_text(r.error());
}

TEST(ValidateCuts, AppliesTheRulesInOrderPerSegment)
{
    std::string const short_range = "Cada trecho precisa ter pelo menos 0,1 segundo.";
    std::string const overlap = "Os trechos não podem se sobrepor nem ficar fora de ordem.";
    std::string const past = "Um trecho passa do fim do vídeo.";
    EXPECT_EQ(cuts_error({}, 10000), "Escolha pelo menos um trecho para manter.");
    // An end may pass the duration by up to 1000 ms: 11000 is accepted for a 10000 ms video, 11001
    // is not.
    EXPECT_EQ(cuts_error({ { 0, 11000 } }, 10000), "ok");
    EXPECT_EQ(cuts_error({ { 0, 11001 } }, 10000), past);
    EXPECT_EQ(cuts_error({ { 0, 5000 }, { 5000, 8000 } }, 10000), "ok");
    // Touching segments pass, but a start one millisecond before the previous end counts as an
    // overlap.
    EXPECT_EQ(cuts_error({ { 0, 5000 }, { 4999, 8000 } }, 10000), overlap);
    EXPECT_EQ(cuts_error({ { 3000, 4000 }, { 0, 1000 } }, 10000), overlap);
    EXPECT_EQ(cuts_error({ { 1000, 1100 } }, 10000), "ok");
    EXPECT_EQ(cuts_error({ { 1000, 1099 } }, 10000), short_range);
    // This segment is both 50 ms long and inside the previous one. The length rule answers first,
    // and in the next case it also comes before the end-of-video rule.
    EXPECT_EQ(cuts_error({ { 0, 5000 }, { 4000, 4050 } }, 10000), short_range);
    EXPECT_EQ(cuts_error({ { 20000, 20050 } }, 10000), short_range);
    // Only 10 ms long, yet expected to be past the end: that fits a minimum end of start + 100
    // which stops at UINT64_MAX instead of wrapping.
    EXPECT_EQ(cuts_error({ { UINT64_MAX - 10, UINT64_MAX } }, 10000), past) << "no wrap past the top";
}

TEST(ExportOutputStem, TakesTheStemOrVideo)
{
    EXPECT_EQ(export_output_stem("Aula 1.mp4"), "Aula 1_editado");
    // The suffix is added even when the name already ends in it, and only the last extension is
    // dropped.
    EXPECT_EQ(export_output_stem("clip_editado.mp4"), "clip_editado_editado");
    EXPECT_EQ(export_output_stem("a.b.avi"), "a.b_editado");
    EXPECT_EQ(export_output_stem(""), "video_editado");
}

TEST(ExportArguments, SegmentsAndModeDecodeStrictly)
{
    // Objects and two-element arrays may be mixed in one list, and an unknown key such as x is
    // ignored.
    auto ok = read_segments(json::Json::parse(R"([{"startMs":1,"endMs":2,"x":true},[3,4]])"));
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(*ok, (std::vector<Segment> { { 1, 2 }, { 3, 4 } }));
    struct Case {
        std::string json;
        std::string error;
    };
    // Numbers must be written as unsigned integers: even 1.0, whose value is whole, is refused.
    Case const refused[] = {
        { "[[1,2,3]]", "invalid length 3, expected tuple struct Segment with 2 elements" },
        { "[[-1,2]]", "invalid value: integer `-1`, expected u64" },
        { "[[1.5,2]]", "invalid type: floating point `1.5`, expected u64" },
        { "[[1.0,2]]", "invalid type: floating point `1.0`, expected u64" },
        { R"([{"startMs":1}])", "missing field `endMs`" },
        { R"(["a"])", "invalid type: string \"a\", expected struct Segment" },
        { R"({"startMs":1})", "invalid type: map, expected a sequence" },
    };
    for (auto const& c : refused) {
        auto r = read_segments(json::Json::parse(c.json));
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.error) << c.json;
    }
    EXPECT_EQ(*read_export_mode("fast"), ExportMode::Fast);
    EXPECT_EQ(*read_export_mode("exact"), ExportMode::Exact);
    EXPECT_EQ(read_export_mode("quick").error(), "unknown variant `quick`, expected `exact` or `fast`");
}

TEST(ExportCommandLine, FastAndExactFormsInOrder)
{
    ExportJob job;
    job.input = "/v/in.mp4";
    job.encoder = "h264_nvenc";
    job.quality = settings::Quality::High;
    // The times stand before -i, so ffmpeg applies them to the input, and the streams are copied
    // rather than encoded. 2000 ms is written 2.000. The .part name tells ffmpeg no container,
    // hence the explicit -f mp4.
    auto fast = export_args(job, ExportMode::Fast, { { 2000, 7500 } }, "/v/out.mp4.part");
    EXPECT_EQ(fast, (std::vector<std::string> { "-y", "-hide_banner", "-loglevel", "error", "-nostats", "-progress",
                        "pipe:1", "-ss", "2.000", "-to", "7.500", "-i", "/v/in.mp4", "-map", "0", "-c", "copy",
                        "-movflags", "+faststart", "-f", "mp4", "/v/out.mp4.part" }));

    // Each segment is trimmed and its timestamps restarted at zero; concat then takes the pads
    // segment by segment, video before audio.
    EXPECT_EQ(export_filter_graph({ { 1000, 4500 }, { 10000, 12250 } }, true),
        "[0:v]trim=start=1.000:end=4.500,setpts=PTS-STARTPTS,format=nv12[v0];[0:a:0]atrim=start=1.000:end=4.500,"
        "asetpts=PTS-STARTPTS[a0];[0:v]trim=start=10.000:end=12.250,setpts=PTS-STARTPTS,format=nv12[v1];[0:a:0]atrim="
        "start=10.000:end=12.250,asetpts=PTS-STARTPTS[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]");
    EXPECT_EQ(export_filter_graph({ { 1000, 4500 }, { 10000, 12250 } }, false),
        "[0:v]trim=start=1.000:end=4.500,setpts=PTS-STARTPTS,format=nv12[v0];[0:v]trim=start=10.000:end=12.250,"
        "setpts=PTS-STARTPTS,format=nv12[v1];[v0][v1]concat=n=2:v=1:a=0[v]");

    auto silent = export_args(job, ExportMode::Exact, { { 0, 61234 } }, "p");
    EXPECT_EQ(silent, (std::vector<std::string> { "-y", "-hide_banner", "-loglevel", "error", "-nostats", "-progress",
                          "pipe:1", "-i", "/v/in.mp4", "-filter_complex",
                          "[0:v]trim=start=0.000:end=61.234,setpts=PTS-STARTPTS,format=nv12[v0];[v0]concat=n=1:v=1:a=0[v]",
                          "-map", "[v]", "-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "19", "-b:v", "0",
                          "-movflags", "+faststart", "-f", "mp4", "p" }));
    job.has_audio = true;
    auto loud = export_args(job, ExportMode::Exact, { { 0, 1000 } }, "p");
    auto at = std::find(loud.begin(), loud.end(), "[a]");
    ASSERT_NE(at, loud.end());
    EXPECT_EQ(*(at - 1), "-map");
    auto aac = std::find(loud.begin(), loud.end(), "-c:a");
    ASSERT_NE(aac, loud.end());
    EXPECT_EQ(std::vector<std::string>(aac, aac + 4), (std::vector<std::string> { "-c:a", "aac", "-b:a", "192k" }));
}

TEST(ExportProgress, PercentOfKeptTimeNeverReachesHundredEarly)
{
    EXPECT_EQ(progress_out_time_us("out_time_us=5000000"), 5000000u);
    EXPECT_EQ(progress_out_time_us("  out_time_us=+7 \r"), 7u);
    // The last value is 2^64, one more than 64 bits can hold. out_time is a different key, so that
    // line gives no value either.
    for (auto const* line : { "out_time_us=N/A", "out_time_us=-1", "out_time_us=", "out_time=00:00:01", "progress=end",
             "out_time_us=18446744073709551616" })
        EXPECT_EQ(progress_out_time_us(line), std::nullopt) << line;
    // 5000000 microseconds are 5000 of 10000 ms, so 50. The full time would make 100 but is held
    // at 99.
    EXPECT_EQ(progress_percent(5000000, 10000), 50u);
    EXPECT_EQ(progress_percent(10000000, 10000), 99u);
    EXPECT_EQ(progress_percent(UINT64_MAX, 10000), 99u);
    // A zero duration leaves nothing to divide by: 1 microsecond gives 99 and none gives 0.
    EXPECT_EQ(progress_percent(1, 0), 99u);
    EXPECT_EQ(progress_percent(0, 0), 0u);
}

}
}
