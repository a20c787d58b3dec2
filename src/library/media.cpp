/*
 * Turns a request path and an optional range header into an HTTP-like answer for a recording or a
 * thumbnail. plan_media decides and returns a plan that holds the open descriptor, so the bytes
 * read later come from the same file whose type and size were checked. serve_media reads the
 * planned part into memory and builds the response; handle_media_request does this on a detached
 * thread and passes the result to the responder. The code here keeps no state between requests.
 */
#include "library/media.h"

#include "core/numbers.h"
#include "core/utf8.h"
#include "library/paths.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::library {

namespace {

    std::string_view trim_blanks(std::string_view text)
    {
        auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        while (!text.empty() && is_blank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && is_blank(text.back()))
            text.remove_suffix(1);
        return text;
    }

    std::optional<std::uint64_t> range_number(std::string_view text)
    {
        if (text.starts_with('+'))
            text.remove_prefix(1);
        // After one optional plus the next character must be a digit, so an empty text, "-5" and
        // "++5" all give nothing.
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
        return numbers::parse_int<std::uint64_t>(text);
    }

    bool is_thumbnail_name(std::string_view name)
    {
        // Sixteen hex digits plus ".jpg" make 20 characters, the shape thumbnail_cache_key
        // produces. A slash cannot pass, so the joined path stays directly in the thumbnails
        // folder.
        if (name.size() != 20 || !name.ends_with(".jpg"))
            return false;
        for (char c : name.substr(0, 16)) {
            if (numbers::hex_value(c) < 0)
                return false;
        }
        return true;
    }

    // Visible ASCII and tabs only; any other byte makes the header count as absent.
    bool is_usable_header_value(std::string_view value)
    {
        for (unsigned char c : value) {
            if (c != '\t' && (c < 0x20 || c > 0x7e))
                return false;
        }
        return true;
    }

    MediaPlan status_only(int status, std::string content_type = "text/plain")
    {
        MediaPlan plan;
        plan.status = status;
        plan.content_type = std::move(content_type);
        return plan;
    }

    bool ends_with_avi(std::string_view name)
    {
        if (name.size() < 4)
            return false;
        auto tail = name.substr(name.size() - 4);
        // Setting bit 0x20 folds ASCII capitals to small letters ('A' 0x41 becomes 0x61), so
        // ".AVI" and ".avi" both match.
        return tail[0] == '.' && (tail[1] | 0x20) == 'a' && (tail[2] | 0x20) == 'v' && (tail[3] | 0x20) == 'i';
    }

}

std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t size)
{
    value = trim_blanks(value);
    if (!value.starts_with("bytes="))
        return std::nullopt;
    auto rest = value.substr(6);
    // An empty file has no satisfiable range, and refusing it here keeps size - 1 below from
    // wrapping around.
    if (rest.find(',') != std::string_view::npos || size == 0)
        return std::nullopt;
    auto dash = rest.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    auto first = trim_blanks(rest.substr(0, dash));
    auto second = trim_blanks(rest.substr(dash + 1));
    ByteRange range;
    if (!first.empty()) {
        auto start = range_number(first);
        if (!start)
            return std::nullopt;
        range.start = *start;
        if (second.empty()) {
            range.end = size - 1;
        } else {
            auto end = range_number(second);
            if (!end)
                return std::nullopt;
            // An end past the file is cut to the last byte: "bytes=0-999" of 500 bytes gives
            // 0-499.
            range.end = std::min(*end, size - 1);
        }
    } else {
        auto suffix = range_number(second);
        if (!suffix || *suffix == 0)
            return std::nullopt;
        // A suffix counts from the end: "bytes=-200" of 1000 bytes gives 800-999, and a suffix of
        // 5000 gives the whole file instead of wrapping below zero.
        range.start = *suffix >= size ? 0 : size - *suffix;
        range.end = size - 1;
    }
    // Refuses a start at or past the end ("bytes=1000-" of 1000 bytes) and a reversed pair such as
    // "bytes=900-100".
    if (range.start >= size || range.end < range.start)
        return std::nullopt;
    return range;
}

std::string decode_media_path(std::string_view encoded_path)
{
    // The query is cut before decoding, so an encoded "%3F" remains part of the name.
    if (auto query = encoded_path.find('?'); query != std::string_view::npos)
        encoded_path = encoded_path.substr(0, query);
    while (encoded_path.starts_with('/'))
        encoded_path.remove_prefix(1);
    std::string bytes;
    bytes.reserve(encoded_path.size());
    for (std::size_t i = 0; i < encoded_path.size(); ++i) {
        // A percent sign without two hex digits after it is kept as it stands. Decoded bytes are
        // not scanned again: "%2541" becomes "%41", not "A".
        if (encoded_path[i] == '%' && i + 2 < encoded_path.size() && numbers::hex_value(encoded_path[i + 1]) >= 0
            && numbers::hex_value(encoded_path[i + 2]) >= 0) {
            bytes += static_cast<char>(numbers::hex_value(encoded_path[i + 1]) * 16 + numbers::hex_value(encoded_path[i + 2]));
            i += 2;
        } else {
            bytes += encoded_path[i];
        }
    }
    // Runs on the joined bytes because one UTF-8 character may be spread over several escapes.
    return utf8::sanitize(bytes);
}

MediaPlan plan_media(std::string_view encoded_path, std::optional<std::string_view> range, MediaFolders const& folders,
    AnswerLength answer_length)
{
    auto const path_text = decode_media_path(encoded_path);
    // The split happens after decoding, so "v%2FAula.mp4" separates into "v" and "Aula.mp4". Any
    // later slash stays in the rest.
    auto slash = path_text.find('/');
    if (slash == std::string::npos)
        return status_only(400);
    std::string_view const kind = std::string_view(path_text).substr(0, slash);
    std::string_view const rest = std::string_view(path_text).substr(slash + 1);

    std::filesystem::path file;
    std::string content_type;
    bool video = false;
    if (kind == "v") {
        auto folder = folders.recordings ? folders.recordings() : fail(AppError::lock());
        // An unavailable recordings folder is a server error (500), unlike an unknown name (404);
        // for thumbnails both cases answer 404.
        if (!folder)
            return status_only(500);
        auto resolved = resolve_recording(*folder, rest);
        if (!resolved)
            return status_only(404);
        file = std::move(*resolved);
        content_type = ends_with_avi(rest) ? "video/x-msvideo" : "video/mp4";
        video = true;
    } else if (kind == "t") {
        if (!is_thumbnail_name(rest))
            return status_only(404);
        auto folder = folders.thumbnails ? folders.thumbnails() : fail(AppError::lock());
        if (!folder)
            return status_only(404);
        file = *folder / std::string(rest);
        content_type = "image/jpeg";
    } else {
        return status_only(404);
    }

    // Non-blocking open and a check on the open file: a FIFO or device put in place after the name was
    // checked must not hang the handler.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return status_only(404);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return status_only(500);
    if (!S_ISREG(st.st_mode))
        return status_only(404);
    auto const size = static_cast<std::uint64_t>(st.st_size);

    MediaPlan plan;
    plan.content_type = content_type;
    // A header with unusable bytes is handled as if no range had been sent, while a readable but
    // unsatisfiable one gets 416 with the file size.
    if (range && is_usable_header_value(*range)) {
        auto parsed = parse_byte_range(*range, size);
        if (!parsed) {
            plan.status = 416;
            plan.content_range = fmt::format("bytes */{}", size);
            return plan;
        }
        plan.status = 206;
        plan.start = parsed->start;
        // Both ends are inclusive, hence the - 1. An open "bytes=0-" on 20000000 bytes is capped
        // at end 8388607, which gives a length of 8388608.
        std::uint64_t const end = answer_length == AnswerLength::Capped
            ? std::min(parsed->end, parsed->start + (MEDIA_ANSWER_LIMIT - 1))
            : parsed->end;
        plan.length = end - parsed->start + 1;
        plan.content_range = fmt::format("bytes {}-{}/{}", parsed->start, end, size);
    } else {
        plan.status = 200;
        plan.length = size;
        // A large video is shortened even though no range was asked for; the 206 and the total in
        // Content-Range show that more follows.
        if (video && answer_length == AnswerLength::Capped && size > MEDIA_ANSWER_LIMIT) {
            plan.status = 206;
            plan.length = MEDIA_ANSWER_LIMIT;
            plan.content_range = fmt::format("bytes 0-{}/{}", MEDIA_ANSWER_LIMIT - 1, size);
        }
    }
    // Only an empty file requested without a range has length 0 here. Leaving the plan without a
    // file makes serve_media skip the read.
    if (plan.length > 0)
        plan.file = std::move(fd);
    return plan;
}

framework::SchemeResponse media_response(int status, std::string_view content_type, std::string body,
    std::optional<std::string> content_range)
{
    framework::SchemeResponse response;
    response.status = status;
    response.headers = {
        { "Content-Type", std::string(content_type) },
        { "Accept-Ranges", "bytes" },
        { "Cache-Control", "no-store" },
    };
    if (content_range)
        response.headers.emplace_back("Content-Range", std::move(*content_range));
    response.body = std::move(body);
    return response;
}

Result<std::string> read_file_range(int fd, std::uint64_t start, std::uint64_t count)
{
    std::string bytes;
    // The full count is allocated up front; a failure throws, and serve_media catches it.
    bytes.resize(count);
    std::uint64_t done = 0;
    while (done < count) {
        // pread takes an explicit offset, so a short read continues at start + done and the
        // descriptor's own position is neither used nor moved.
        ssize_t got = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(start + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(errno_error(errno));
        // The file ended early, for example because it shrank after its size was taken; the resize
        // below drops the unfilled tail.
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

framework::SchemeResponse serve_media(framework::SchemeRequest const& request, MediaFolders const& folders)
{
    try {
        auto plan = plan_media(request.path, request.header("range"), folders, AnswerLength::Capped);
        std::string body;
        if (plan.file) {
            auto read = read_file_range(plan.file.get(), plan.start, plan.length);
            plan.file.reset();
            // The planned status and range no longer apply once reading fails, so the answer is a
            // 500 with an empty body.
            if (!read)
                return media_response(500, plan.content_type, {});
            body = std::move(*read);
        }
        return media_response(plan.status, plan.content_type, std::move(body), std::move(plan.content_range));
    } catch (std::exception const&) {
        // Out of memory for the buffer, mostly: an empty answer rather than none.
        return framework::SchemeResponse { 200, {}, {} };
    }
}

void handle_media_request(framework::SchemeRequest const& request, MediaFolders folders,
    framework::SchemeResponder responder, framework::Headers extra)
{
    try {
        // The detached thread can outlive the caller's references, so it owns copies of what it
        // needs. The responder is copied rather than moved because the catch branch still uses it
        // when the thread cannot start.
        std::thread([request, folders = std::move(folders), responder, extra = std::move(extra)] {
            auto response = serve_media(request, folders);
            for (auto const& header : extra)
                response.headers.push_back(header);
            responder.respond(std::move(response));
        }).detach();
    } catch (std::system_error const&) {
        // No thread to be had: answer here rather than leave the page waiting.
        responder.respond(media_response(500, "text/plain", {}));
    }
}

}
