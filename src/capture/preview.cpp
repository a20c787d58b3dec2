/*
 * Turns raw MJPEG reads into the picture answered to preview requests. The splitter carries
 * unfinished bytes between calls and has no lock, so one instance must get one stream's reads in
 * order. The slot's mutex covers only pointer work, so publishing never waits for a response body
 * being copied.
 */
#include "capture/preview.h"

#include <algorithm>

namespace velkar::capture {

// A null image leaves the slot as clear() does.
void PreviewSlot::publish(JpegImage image)
{
    std::scoped_lock lock(m_mutex);
    m_image = std::move(image);
}

void PreviewSlot::clear()
{
    std::scoped_lock lock(m_mutex);
    m_image.reset();
}

JpegImage PreviewSlot::current() const
{
    std::scoped_lock lock(m_mutex);
    return m_image;
}

std::optional<std::vector<std::uint8_t>> JpegSplitter::feed(std::uint8_t const* data, std::size_t size)
{
    m_buffer.insert(m_buffer.end(), data, data + size);
    std::optional<std::vector<std::uint8_t>> newest;
    static constexpr std::uint8_t SOI[] = { 0xFF, 0xD8 };
    static constexpr std::uint8_t EOI[] = { 0xFF, 0xD9 };
    std::size_t consumed = 0;
    for (;;) {
        auto const begin = m_buffer.begin() + static_cast<std::ptrdiff_t>(consumed);
        auto const start = std::search(begin, m_buffer.end(), std::begin(SOI), std::end(SOI));
        if (start == m_buffer.end()) {
            // Keep a trailing FF: it may be the first half of a marker split across reads.
            bool const keep_ff = m_buffer.size() > consumed && m_buffer.back() == 0xFF;
            m_buffer.clear();
            if (keep_ff)
                m_buffer.push_back(0xFF);
            return newest;
        }
        auto const end = std::search(start + 2, m_buffer.end(), std::begin(EOI), std::end(EOI));
        if (end == m_buffer.end()) {
            // Moves the unfinished image to index 0, so the next read completes it.
            m_buffer.erase(m_buffer.begin(), start);
            // After a drop, the rest of that image is skipped up to the next FF D8.
            if (m_buffer.size() > MAX_PENDING)
                m_buffer.clear();
            return newest;
        }
        newest.emplace(start, end + 2);
        // For FF D8 01 FF D9 at index 0 this gives 5, where the next search begins.
        consumed = static_cast<std::size_t>((end + 2) - m_buffer.begin());
    }
}

framework::SchemeResponse serve_preview(PreviewSlot const& slot)
{
    framework::SchemeResponse response;
    // This reference keeps the bytes alive if a newer image is published meanwhile.
    JpegImage image = slot.current();
    response.headers.emplace_back("Cache-Control", "no-store");
    if (!image) {
        response.status = 204;
        return response;
    }
    response.status = 200;
    response.headers.emplace_back("Content-Type", "image/jpeg");
    response.body.assign(image->begin(), image->end());
    return response;
}

}
