#include "capture/session_files.h"
#include "core/files.h"

#include "core/json_read.h"
#include "settings/record.h"
#include "core/system_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <map>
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

namespace {

// The session name `later` seconds after the start. Calendar arithmetic only: timegm normalises the fields
// without any time zone rule.
std::string session_dir_name_after(std::tm const& start, std::int64_t later)
{
    std::tm when = start;
    std::time_t const seconds = ::timegm(&when) + static_cast<std::time_t>(later);
    ::gmtime_r(&seconds, &when);
    return session_dir_name(when);
}

// Session names taken in the folder, in order: what a search past the first minute has to skip.
std::vector<std::string> taken_session_names(std::filesystem::path const& recordings_dir)
{
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(recordings_dir, error);
    for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().native();
        if (is_session_dir_name(name))
            names.push_back(std::move(name));
    }
    std::ranges::sort(names);
    return names;
}

}

Result<std::filesystem::path> create_session_dir(std::filesystem::path const& recordings_dir, std::tm const& start)
{
    std::error_code error;
    std::filesystem::create_directories(recordings_dir, error);
    if (error)
        return fail(AppError::io(error_cause(error)));
    // Created exclusively: 0 when made, else the errno (EEXIST when the name is taken).
    auto make = [&](std::string const& name) {
        std::filesystem::path const folder = recordings_dir / name;
        return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
    };
    // The start second and the next ones, one by one: normally the first is free.
    std::int64_t later = 0;
    for (; later < MAX_SESSION_DIR_TRIES; ++later) {
        auto name = session_dir_name_after(start, later);
        int const made = make(name);
        if (made == 0)
            return recordings_dir / name;
        if (made != EEXIST)
            return fail(errno_error(made));
    }
    // Every name of that minute is taken, as entries planted under the coming names can make it: the taken names
    // are read once from the folder and skipped, so that however many there are, the next free second is found
    // in one pass. A name taken between the listing and the attempt sends the search through the folder again.
    for (int pass = 0; pass < SESSION_DIR_SEARCH_PASSES; ++pass) {
        auto const taken = taken_session_names(recordings_dir);
        auto next_taken = taken.begin();
        for (;; ++later) {
            auto name = session_dir_name_after(start, later);
            // Past year 9999 the name would not read as a session's any more.
            if (!is_session_dir_name(name))
                return fail(AppError::invalid(std::string(NO_FREE_SESSION_NAME)));
            next_taken = std::lower_bound(next_taken, taken.end(), name);
            if (next_taken != taken.end() && *next_taken == name)
                continue;
            int const made = make(name);
            if (made == 0)
                return recordings_dir / name;
            if (made != EEXIST)
                return fail(errno_error(made));
            break;
        }
    }
    return fail(AppError::invalid(std::string(NO_FREE_SESSION_NAME)));
}

Result<void> write_new_session_file(std::filesystem::path const& session_dir, std::string_view name, std::string_view bytes)
{
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return fail(errno_error(EINVAL));
    int const folder = ::open(session_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return fail(errno_error(errno));
    int const fd = ::openat(folder, std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int const open_error = errno;
    ::close(folder);
    if (fd < 0)
        return fail(errno_error(open_error));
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

std::optional<SessionManifest> parse_session_manifest(std::string_view text)
{
    // The keys in their written order, which is also the order of the array form.
    static constexpr std::array<std::string_view, 7> KEYS
        = { "version", "output_path", "container", "codec", "separate_tracks", "audio_offset_ms", "created" };
    auto parsed = json::parse_text(text, [](std::string_view key) { return std::ranges::find(KEYS, key) != KEYS.end(); });
    if (!parsed)
        return std::nullopt;
    std::array<json::Json const*, KEYS.size()> values {};
    if (parsed->is_object()) {
        for (std::size_t i = 0; i < KEYS.size(); ++i) {
            values[i] = json::find_member(*parsed, KEYS[i]);
            if (!values[i])
                return std::nullopt;
        }
    } else if (parsed->is_array() && parsed->size() == KEYS.size()) {
        for (std::size_t i = 0; i < KEYS.size(); ++i)
            values[i] = &(*parsed)[i];
    } else {
        return std::nullopt;
    }
    // The readers of the settings, so a value is taken in every form the settings take it ("mp4" or {"mp4":null}).
    auto version = json::read_u64(*values[0]);
    auto output_path = json::read_text(*values[1]);
    auto container = json::read_enum(*values[2], settings::container_from_name);
    auto codec = json::read_enum(*values[3], settings::codec_from_name);
    auto separate_tracks = json::read_bool(*values[4]);
    auto audio_offset_ms = json::read_i32(*values[5]);
    auto created = json::read_text(*values[6]);
    if (!version || !output_path || !container || !codec || !separate_tracks || !audio_offset_ms || !created)
        return std::nullopt;
    SessionManifest manifest;
    manifest.version = *version;
    manifest.output_path = *output_path;
    manifest.avi = *container == settings::Container::Avi;
    manifest.h265 = *codec == settings::Codec::H265;
    manifest.separate_tracks = *separate_tracks;
    manifest.audio_offset_ms = *audio_offset_ms;
    manifest.created = std::move(*created);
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
