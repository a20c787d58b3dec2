/*
 * Pins two choices made before encoding: the rate-control options that go with an encoder name and
 * quality level, and the encoder picked from a list of candidates. Both are checked with tables,
 * so a new encoder family mostly means new rows. When picking, the codec and the working flag
 * decide which entries qualify, a preferred family wins if it is among them, and a fixed family
 * order settles the rest.
 */
#include "editor/quality.h"

#include <gtest/gtest.h>

namespace velkar::editor {
namespace {

using settings::Codec;
using settings::Quality;
using Args = std::vector<std::string>;

// The custom rate reaches the expected options only with Quality::Custom; the other rows carry
// 8000 to show that it is ignored.
struct QualityCase {
    std::string_view encoder;
    Quality quality;
    std::uint32_t custom;
    Args expected;
};

TEST(EncoderQualityArgs, EveryFamilyAndQuality)
{
    // Low, Medium and High become 28, 23 and 19 on the quality option of the nvenc, qsv, amf and
    // x264/x265 families, while libopenh264 gets fixed bitrates. For Custom, maxrate, where
    // present, is 1.5 times the rate rounded down (8001 gives 12001, 501 gives 751), and bufsize,
    // where present, is twice the rate (8001 gives 16002).
    QualityCase const cases[] = {
        { "h264_nvenc", Quality::Low, 8000, { "-preset", "p4", "-rc", "vbr", "-cq", "28", "-b:v", "0" } },
        { "h264_nvenc", Quality::Medium, 8000, { "-preset", "p4", "-rc", "vbr", "-cq", "23", "-b:v", "0" } },
        { "hevc_nvenc", Quality::High, 8000, { "-preset", "p4", "-rc", "vbr", "-cq", "19", "-b:v", "0" } },
        { "hevc_nvenc", Quality::Custom, 8001,
            { "-preset", "p4", "-rc", "vbr", "-b:v", "8001k", "-maxrate", "12001k", "-bufsize", "16002k" } },
        { "h264_qsv", Quality::Low, 8000, { "-preset", "veryfast", "-global_quality", "28" } },
        { "hevc_qsv", Quality::High, 8000, { "-preset", "veryfast", "-global_quality", "19" } },
        { "h264_qsv", Quality::Custom, 8000, { "-preset", "veryfast", "-b:v", "8000k", "-maxrate", "12000k" } },
        { "h264_amf", Quality::Low, 8000, { "-quality", "balanced", "-rc", "cqp", "-qp_i", "28", "-qp_p", "28" } },
        { "hevc_amf", Quality::Medium, 8000, { "-quality", "balanced", "-rc", "cqp", "-qp_i", "23", "-qp_p", "23" } },
        { "h264_amf", Quality::Custom, 501,
            { "-quality", "balanced", "-rc", "vbr_peak", "-b:v", "501k", "-maxrate", "751k" } },
        { "libopenh264", Quality::Low, 8000, { "-b:v", "3000k" } },
        { "libopenh264", Quality::Medium, 8000, { "-b:v", "6000k" } },
        { "libopenh264", Quality::High, 8000, { "-b:v", "12000k" } },
        { "libopenh264", Quality::Custom, 500, { "-b:v", "500k" } },
        { "libx264", Quality::Low, 8000, { "-preset", "veryfast", "-crf", "28" } },
        { "libx264", Quality::Medium, 8000, { "-preset", "veryfast", "-crf", "23" } },
        { "libx265", Quality::High, 8000, { "-preset", "veryfast", "-crf", "19" } },
        { "libx264", Quality::Custom, 8000,
            { "-preset", "veryfast", "-b:v", "8000k", "-maxrate", "12000k", "-bufsize", "16000k" } },
        { "libx265", Quality::Custom, 100000,
            { "-preset", "veryfast", "-b:v", "100000k", "-maxrate", "150000k", "-bufsize", "200000k" } },
        // Names are compared case-sensitively; unknown families keep FFmpeg's defaults.
        { "H264_NVENC", Quality::Medium, 8000, {} },
        { "h264_vaapi", Quality::Custom, 8000, {} },
        { "mpeg4", Quality::High, 8000, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(encoder_quality_args(c.encoder, c.quality, c.custom), c.expected)
            << c.encoder << " " << settings::enum_text(c.quality);
}

// The tests vary only the name, codec and working flag; the remaining fields get the same filler
// each time.
editor::EncoderInfo info(std::string name, Codec codec, bool works)
{
    return { std::move(name), "x", codec, works, false };
}

TEST(PickEncoder, PreferredFamilyThenFixedOrder)
{
    std::vector<editor::EncoderInfo> const list = {
        info("h264_nvenc", Codec::H264, true),
        info("h264_qsv", Codec::H264, true),
        info("h264_amf", Codec::H264, false),
        info("libx264", Codec::H264, true),
        info("hevc_nvenc", Codec::H265, false),
        info("hevc_qsv", Codec::H265, false),
        info("hevc_amf", Codec::H265, false),
        info("libx265", Codec::H265, true),
    };
    struct Case {
        Codec codec;
        // Compared with the part after the underscore, so "qsv" selects h264_qsv. An empty string
        // states no preference.
        std::string_view preferred;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { Codec::H264, "", "h264_nvenc" },
        { Codec::H264, "qsv", "h264_qsv" },
        { Codec::H264, "amf", "h264_nvenc" }, // preferred but not working
        { Codec::H264, "xyz", "h264_nvenc" },
        { Codec::H264, "QSV", "h264_nvenc" }, // case-sensitive suffix
        { Codec::H265, "", "libx265" },
        { Codec::H265, "nvenc", "libx265" },
        { Codec::H264, "x264", "h264_nvenc" }, // "libx264" has no "_x264" suffix
    };
    for (auto const& c : cases) {
        auto picked = pick_encoder(list, c.codec, c.preferred);
        // Ends the test on a mismatch, so a picked encoder below implies an expected name and
        // *c.expected has a value.
        ASSERT_EQ(picked.has_value(), c.expected.has_value()) << c.preferred;
        if (picked) {
            EXPECT_EQ(picked->name, *c.expected) << c.preferred;
        }
    }
}

TEST(PickEncoder, NoneWhenNothingOfTheCodecWorks)
{
    // Each codec has one entry and neither works. Asking for the family of the broken hevc_qsv
    // does not bring it back.
    std::vector<editor::EncoderInfo> const list = {
        info("libx264", Codec::H264, false),
        info("hevc_qsv", Codec::H265, false),
    };
    EXPECT_FALSE(pick_encoder(list, Codec::H264, "").has_value());
    EXPECT_FALSE(pick_encoder(list, Codec::H265, "qsv").has_value());
}

}
}
