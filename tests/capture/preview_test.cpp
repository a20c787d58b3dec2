/*
 * Checks the two ends of the preview path: JpegSplitter cutting JPEG images out of a byte stream
 * that arrives in arbitrary reads, and serve_preview answering with whatever image the PreviewSlot
 * holds. A splitter keeps unfinished bytes between calls, so the reads of one stream must go to
 * one instance in order.
 */
#include "capture/preview.h"

#include <gtest/gtest.h>

namespace velkar::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Smallest input the splitter accepts as an image: start marker, body times fill, end marker. With
// the default body that is 7 bytes, and a fill other than 0xFF adds no marker of its own.
Bytes jpeg(std::uint8_t fill, std::size_t body = 3)
{
    Bytes image { 0xFF, 0xD8 };
    image.insert(image.end(), body, fill);
    image.insert(image.end(), { 0xFF, 0xD9 });
    return image;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto const& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Feeds the reads in order; returns what each read published.
std::vector<std::optional<Bytes>> run(std::vector<Bytes> const& reads, JpegSplitter& splitter)
{
    std::vector<std::optional<Bytes>> out;
    for (auto const& read : reads)
        out.push_back(splitter.feed(read.data(), read.size()));
    return out;
}

TEST(JpegSplitter, ImagesAcrossReads)
{
    auto const a = jpeg(0x11);
    auto const b = jpeg(0x22);
    struct Case {
        char const* name;
        std::vector<Bytes> reads;
        std::vector<std::optional<Bytes>> published;
    };
    // One published entry per read; nullopt means that read completed no image.
    Case const cases[] = {
        { "whole image", { a }, { a } },
        { "start and end in different reads", { Bytes(a.begin(), a.begin() + 3), Bytes(a.begin() + 3, a.end()) },
            { std::nullopt, a } },
        { "lone FF then D8", { Bytes { 0x00, 0xFF }, Bytes(a.begin() + 1, a.end()) }, { std::nullopt, a } },
        { "two images in one read: only the newest", { concat({ a, b }) }, { b } },
        { "garbage before the start marker", { concat({ Bytes { 1, 2, 3 }, a }) }, { a } },
        // D9 right after D8 is not an end: the search starts after the start marker.
        { "end search starts after the start", { Bytes { 0xFF, 0xD8, 0xD9, 0x05, 0xFF, 0xD9 } },
            { Bytes { 0xFF, 0xD8, 0xD9, 0x05, 0xFF, 0xD9 } } },
        { "end marker without a start", { Bytes { 0xFF, 0xD9 }, a }, { std::nullopt, a } },
    };
    for (auto const& c : cases) {
        // A fresh splitter per case, or leftover bytes would leak into the next one.
        JpegSplitter splitter;
        EXPECT_EQ(run(c.reads, splitter), c.published) << c.name;
    }
}

TEST(JpegSplitter, OversizedUnfinishedImageIsDroppedAndTheNextWorks)
{
    JpegSplitter splitter;
    Bytes start { 0xFF, 0xD8 };
    EXPECT_FALSE(splitter.feed(start.data(), start.size()));
    Bytes filler(1 << 20, 0x42);
    // 5 MiB without an end marker, so the splitter has to give up on the image.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(splitter.feed(filler.data(), filler.size()));
    EXPECT_LE(splitter.pending(), JpegSplitter::MAX_PENDING);
    auto const next = jpeg(0x33);
    // Equality with next shows the old start is gone; had it been kept, this end marker would have
    // closed an image full of filler.
    EXPECT_EQ(splitter.feed(next.data(), next.size()), next);
}

TEST(ServePreview, NoContentUntilAnImageThenTheNewest)
{
    PreviewSlot slot;
    auto empty = serve_preview(slot);
    EXPECT_EQ(empty.status, 204);
    EXPECT_EQ(empty.headers, (framework::Headers { { "Cache-Control", "no-store" } }));
    EXPECT_TRUE(empty.body.empty());

    slot.publish(std::make_shared<Bytes const>(jpeg(0x44)));
    auto full = serve_preview(slot);
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.headers, (framework::Headers { { "Cache-Control", "no-store" }, { "Content-Type", "image/jpeg" } }));
    auto const expected = jpeg(0x44);
    EXPECT_EQ(full.body, std::string(expected.begin(), expected.end()));

    // Clearing brings back 204 even after an image was served.
    slot.clear();
    EXPECT_EQ(serve_preview(slot).status, 204);
}

}
}
