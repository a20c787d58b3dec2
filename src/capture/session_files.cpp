#include "capture/session_files.h"
#include "core/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::capture {

namespace {

constexpr std::string_view SESSION_PREFIX = ".vlk-sessao-";
constexpr std::uint64_t WAV_HEADER_BYTES = 44;
// A manifest is a few hundred bytes; anything far bigger is not ours.
constexpr std::size_t MANIFEST_MAX_BYTES = 1 << 20;

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lossy_utf8(std::string const& bytes)
{
    // nlohmann's replace handler does the U+FFFD substitution for us.
    nlohmann::json value = bytes;
    std::string quoted = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

}

bool is_session_dir_name(std::string_view name)
{
    if (name.size() != SESSION_PREFIX.size() + 8 + 1 + 6 || !name.starts_with(SESSION_PREFIX))
        return false;
    std::string_view rest = name.substr(SESSION_PREFIX.size());
    return all_digits(rest.substr(0, 8)) && rest[8] == '-' && all_digits(rest.substr(9));
}

std::string session_dir_name(std::tm const& local)
{
    char buffer[64];
    std::size_t const size = std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return std::string(SESSION_PREFIX) + std::string(buffer, size);
}

Result<std::filesystem::path> create_session_dir(std::filesystem::path const& recordings_dir, std::tm const& start)
{
    std::error_code error;
    std::filesystem::create_directories(recordings_dir, error);
    if (error)
        return fail(AppError::io(error.message()));
    for (int later = 0; later < MAX_SESSION_DIR_TRIES; ++later) {
        // Calendar arithmetic only: timegm normalises the fields without any time zone rule.
        std::tm when = start;
        when.tm_sec += later;
        std::time_t const seconds = ::timegm(&when);
        ::gmtime_r(&seconds, &when);
        auto folder = recordings_dir / session_dir_name(when);
        if (::mkdir(folder.c_str(), 0700) == 0)
            return folder;
        if (errno != EEXIST)
            return fail(AppError::io(std::strerror(errno)));
    }
    return fail(AppError::io("nenhum nome livre para a pasta da sessão"));
}

Result<void> write_new_session_file(std::filesystem::path const& session_dir, std::string_view name, std::string_view bytes)
{
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return fail(AppError::io(std::strerror(EINVAL)));
    int const folder = ::open(session_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return fail(AppError::io(std::strerror(errno)));
    int const fd = ::openat(folder, std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int const open_error = errno;
    ::close(folder);
    if (fd < 0)
        return fail(AppError::io(std::strerror(open_error)));
    return files::write_all_and_close(fd, bytes);
}

std::vector<SessionFileEntry> list_session_files(std::filesystem::path const& folder)
{
    std::vector<SessionFileEntry> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return entries;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0)
            continue;
        SessionFileEntry entry;
        entry.name = lossy_utf8(it->path().filename().native());
        entry.regular = S_ISREG(info.st_mode);
        entry.size = entry.regular ? static_cast<std::uint64_t>(info.st_size) : 0;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<SegmentFiles> group_segment_files(std::filesystem::path const& folder, std::vector<SessionFileEntry> const& files)
{
    std::map<std::uint32_t, SegmentFiles> by_index;
    for (auto const& file : files) {
        if (!file.regular)
            continue;
        std::string_view name = file.name;
        if (name.size() < 9 || !name.starts_with("seg_") || name[8] != '.' || !all_digits(name.substr(4, 4)))
            continue;
        std::uint32_t index = 0;
        std::from_chars(name.data() + 4, name.data() + 8, index);
        std::string_view kind = name.substr(9);
        std::filesystem::path path = folder / file.name;
        SegmentFiles& segment = by_index[index];
        segment.index = index;
        if (kind == "mkv" && file.size > 0)
            segment.video = path;
        else if (kind == "mp4" && file.size > 0)
            segment.muxed_video = path;
        else if (kind == "sys.wav" && file.size > WAV_HEADER_BYTES)
            segment.system_wav = path;
        else if (kind == "mic.wav" && file.size > WAV_HEADER_BYTES)
            segment.mic_wav = path;
    }
    std::vector<SegmentFiles> usable;
    for (auto& [index, segment] : by_index) {
        if (segment.video || segment.muxed_video)
            usable.push_back(std::move(segment));
    }
    return usable;
}

namespace {

using Json = nlohmann::json;

bool read_fields(Json const& version, Json const& output_path, Json const& container, Json const& codec,
    Json const& separate_tracks, Json const& audio_offset_ms, Json const& created, SessionManifest& out)
{
    if (!version.is_number_unsigned() || !output_path.is_string() || !container.is_string() || !codec.is_string()
        || !separate_tracks.is_boolean() || !audio_offset_ms.is_number_integer() || !created.is_string())
        return false;
    auto const& container_text = container.get_ref<std::string const&>();
    auto const& codec_text = codec.get_ref<std::string const&>();
    if ((container_text != "mp4" && container_text != "avi") || (codec_text != "h264" && codec_text != "h265"))
        return false;
    // The offset is a signed 32-bit value; a wider number is not a manifest we wrote.
    if (audio_offset_ms.is_number_unsigned()) {
        if (audio_offset_ms.get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX))
            return false;
    } else {
        auto offset = audio_offset_ms.get<std::int64_t>();
        if (offset < INT32_MIN || offset > INT32_MAX)
            return false;
    }
    out.version = version.get<std::uint64_t>();
    out.output_path = output_path.get<std::string>();
    out.avi = container_text == "avi";
    out.h265 = codec_text == "h265";
    out.separate_tracks = separate_tracks.get<bool>();
    out.audio_offset_ms = static_cast<std::int32_t>(audio_offset_ms.get<std::int64_t>());
    out.created = created.get<std::string>();
    return true;
}

}

std::optional<SessionManifest> parse_session_manifest(std::string_view text)
{
    // nlohmann keeps the last of two equal keys silently; the callback sees every key and lets us
    // refuse the document instead.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        default:
            break;
        }
        return true;
    };
    Json document = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    if (document.is_discarded() || duplicate)
        return std::nullopt;

    SessionManifest manifest;
    try {
        if (document.is_object()) {
            static char const* const KEYS[] = { "version", "output_path", "container", "codec", "separate_tracks", "audio_offset_ms", "created" };
            for (char const* key : KEYS) {
                if (!document.contains(key))
                    return std::nullopt;
            }
            if (!read_fields(document["version"], document["output_path"], document["container"], document["codec"],
                    document["separate_tracks"], document["audio_offset_ms"], document["created"], manifest))
                return std::nullopt;
        } else if (document.is_array() && document.size() == 7) {
            if (!read_fields(document[0], document[1], document[2], document[3], document[4], document[5], document[6], manifest))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    } catch (Json::exception const&) {
        return std::nullopt;
    }
    return manifest;
}

std::optional<SessionManifest> read_session_manifest(std::filesystem::path const& folder)
{
    int fd = ::open((folder / "sessao.json").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > MANIFEST_MAX_BYTES) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || text.size() + static_cast<std::size_t>(got) > MANIFEST_MAX_BYTES) {
            if (got != 0) {
                ::close(fd);
                return std::nullopt;
            }
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return parse_session_manifest(text);
}

}
