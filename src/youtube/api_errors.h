#pragma once

// What an answer of the YouTube Data API means for a resumable upload, and a refusal as a message for the user.

#include "youtube/http.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace velkar::youtube {

/// A transient failure: the text goes into the give-up message.
struct Retryable {
    std::string text;
    bool operator==(Retryable const&) const = default;
};
/// The upload cannot go on; the text is the message for the user.
struct Fatal {
    std::string text;
    bool operator==(Fatal const&) const = default;
};
/// The upload is complete.
struct Done {
    std::string video_id;
    bool operator==(Done const&) const = default;
};
/// The server wants the upload to go on at this byte.
struct Incomplete {
    std::uint64_t next;
    bool operator==(Incomplete const&) const = default;
};

using ChunkOutcome = std::variant<Retryable, Fatal, Done, Incomplete>;

/// The outcome of one chunk or status request: the answer, or the transport's error text.
ChunkOutcome classify_chunk_answer(std::expected<HttpResponse, std::string> const& result);

/// The byte after the last one a 308's Range value ("bytes=0-1048575") confirms; 0 when it holds no number.
std::uint64_t next_offset_from_range(std::string_view range);

/// The refusal's message from the status and the API's error body.
std::string upload_error_message(std::uint16_t status, std::string_view body);

}
