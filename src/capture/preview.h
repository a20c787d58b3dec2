#pragma once

#include "framework/scheme.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkar::capture {

using JpegImage = std::shared_ptr<std::vector<std::uint8_t> const>;

/// The newest complete preview JPEG of the running capture. Writers swap in a shared, immutable
/// buffer; readers take a reference under the lock and copy the bytes after releasing it.
class PreviewSlot {
public:
    void publish(JpegImage image);
    /// Empties the slot (a new recording starts without the old picture).
    void clear();
    /// The current image, or null.
    JpegImage current() const;

private:
    mutable std::mutex m_mutex;
    JpegImage m_image; // Guarded by m_mutex.
};

/// Cuts complete JPEG images (FF D8 … FF D9) out of an MJPEG byte stream that arrives in reads
/// of any size.
class JpegSplitter {
public:
    /// An unfinished image larger than this is dropped.
    static constexpr std::size_t MAX_PENDING = 4194304;

    /// Appends one read and returns the newest image it completed, if any; older images
    /// completed by the same read are discarded.
    std::optional<std::vector<std::uint8_t>> feed(std::uint8_t const* data, std::size_t size);
    std::size_t pending() const { return m_buffer.size(); }

private:
    std::vector<std::uint8_t> m_buffer;
};

/// Any request of "vlk-preview" (path and query are ignored): 200 with "Cache-Control: no-store",
/// "Content-Type: image/jpeg" and the newest image, or 204 with "Cache-Control: no-store" and no
/// body while there is none.
framework::SchemeResponse serve_preview(PreviewSlot const& slot);

}
