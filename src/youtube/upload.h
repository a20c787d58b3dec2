#pragma once

// The resumable upload job: one access token, one upload session on the YouTube Data API, the file in 8 MiB
// chunks with retries and back-off, the user's cancel, and exactly one "youtube://done" or "youtube://error"
// at the end, after the busy flag has been cleared.

#include "core/json_read.h"
#include "youtube/http.h"
#include "youtube/oauth.h"
#include "youtube/secret.h"
#include "youtube/token.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velkar::youtube {

inline constexpr char const PROGRESS_EVENT[] = "youtube://progress";
inline constexpr char const DONE_EVENT[] = "youtube://done";
inline constexpr char const ERROR_EVENT[] = "youtube://error";
inline constexpr char const COMMANDS_LOG_TARGET[] = "velkar_lib::youtube::commands";

struct UploadTuning {
    std::uint64_t chunk_size { 8388608 };
    int retry_limit { 5 };
    /// The back-off after the k-th failure in a row is 2^k of these.
    std::chrono::milliseconds backoff_unit { std::chrono::seconds(1) };
    std::chrono::milliseconds cancel_poll { 50 };
    HttpLimits limits { std::chrono::seconds(20), std::chrono::seconds(180) };
};

/// What the job owns: the file, the credentials and the texts of the video.
struct UploadJob {
    std::string path;
    std::uint64_t total_bytes { 0 };
    std::string client_id;
    SecretText client_secret;
    SecretText refresh_token;
    std::string title;
    std::string description;
    std::string privacy;
};

/// Sends an event to every window; failures are ignored.
using EmitEvent = std::function<void(std::string_view event, json::Json const& payload)>;

struct UploadEnv {
    GoogleEndpoints endpoints;
    TokenClientConfig token_client;
    HttpPolicy http;
    UploadTuning tuning;
    EmitEvent emit;
    /// Cleared at the end, before the final event.
    std::atomic<bool>* busy { nullptr };
    /// Looked at before the first chunk, after every pass and during back-off waits.
    std::atomic<bool> const* cancel { nullptr };
};

/// "video/x-msvideo" for a path ending in ".avi" (any letter case), else "video/mp4".
std::string upload_mime_type(std::string_view path);

/// The session request's compact JSON body, keys in ascending order at every level.
std::string session_body(std::string_view title, std::string_view description, std::string_view privacy);

/// The job's body; all results leave through env.emit.
void run_upload(UploadJob job, UploadEnv const& env);

}
