#include "library/media_cache.h"

#include "core/child_process.h"
#include "core/command_runner.h"
#include "core/files.h"
#include "core/numbers.h"
#include "core/utf8.h"
#include "library/paths.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::library {

namespace {

    // One mutex per cache key while a preparation of it runs: two preparations of the same version would share
    // K.tmp.jpg.
    class KeyLocks {
    public:
        std::shared_ptr<std::mutex> lock_for(std::string const& key)
        {
            std::scoped_lock lock(m_mutex);
            for (auto it = m_locks.begin(); it != m_locks.end();)
                it = it->second.expired() ? m_locks.erase(it) : std::next(it);
            auto& slot = m_locks[key];
            auto existing = slot.lock();
            if (!existing) {
                existing = std::make_shared<std::mutex>();
                slot = existing;
            }
            return existing;
        }

    private:
        std::mutex m_mutex;
        std::map<std::string, std::weak_ptr<std::mutex>> m_locks; // Guarded by m_mutex.
    };

    KeyLocks& key_locks()
    {
        static KeyLocks locks;
        return locks;
    }

    // The pictures are frames of the user's recordings: the folder and its files are the user's alone, as the
    // database and the log are.
    constexpr mode_t PRIVATE_DIR_MODE = 0700;
    constexpr mode_t PRIVATE_FILE_MODE = 0600;

    // Creates the thumbnails folder (and its missing parents) for the user only. A folder that an earlier version
    // left open to others is closed, and so are the files in it, once: the next preparations find it private.
    Result<void> make_private_dir(std::filesystem::path const& thumbnails)
    {
        TRY(files::create_private_dirs(thumbnails));
        struct stat st {};
        if (::stat(thumbnails.c_str(), &st) != 0)
            return fail(errno_error(errno));
        if ((st.st_mode & 077) == 0)
            return {};
        if (::chmod(thumbnails.c_str(), PRIVATE_DIR_MODE) != 0)
            return fail(errno_error(errno));
        std::error_code error;
        std::filesystem::directory_iterator it(thumbnails, error);
        for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
            struct stat entry {};
            if (::lstat(it->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && (entry.st_mode & 077) != 0)
                (void)::chmod(it->path().c_str(), PRIVATE_FILE_MODE);
        }
        return {};
    }

    // A cache file written whole, readable by the user only (also when it replaces an older one of another mode).
    Result<void> write_private_file(std::filesystem::path const& path, std::string_view bytes)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, PRIVATE_FILE_MODE);
        if (fd < 0)
            return fail(errno_error(errno));
        if (::fchmod(fd, PRIVATE_FILE_MODE) != 0) {
            int const failure = errno;
            ::close(fd);
            return fail(errno_error(failure));
        }
        return files::write_all_and_close(fd, bytes);
    }

    // Digits with an optional leading "+", nothing else, within u64.
    std::optional<std::uint64_t> parse_plain_u64(std::string_view text)
    {
        if (text.starts_with('+'))
            text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-')
            return std::nullopt;
        return numbers::parse_int<std::uint64_t>(text);
    }

    // A small cache file read whole; nothing when it is missing, not a regular file or too large to be ours.
    std::optional<std::string> read_small_file(std::filesystem::path const& path)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return std::nullopt;
        UniqueFd owned(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096)
            return std::nullopt;
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        text.resize(done);
        return text;
    }

    bool is_regular(std::filesystem::path const& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

}

nlohmann::ordered_json recording_item_json(RecordingItem const& item)
{
    nlohmann::ordered_json json;
    json["name"] = item.name;
    json["path"] = item.path;
    json["sizeBytes"] = item.size_bytes;
    json["modifiedMs"] = item.modified_ms;
    json["durationMs"] = item.duration_ms ? nlohmann::ordered_json(*item.duration_ms) : nlohmann::ordered_json();
    json["thumb"] = item.thumb ? nlohmann::ordered_json(*item.thumb) : nlohmann::ordered_json();
    return json;
}

Result<std::filesystem::path> thumbnails_dir(Result<std::filesystem::path> const& data_dir)
{
    if (!data_dir) {
        auto const& error = data_dir.error();
        return fail(AppError::invalid("Pasta de dados indisponível: " + (error.detail().empty() ? error.text() : error.detail())));
    }
    return *data_dir / std::string(THUMBNAILS_FOLDER);
}

std::int64_t modified_ms_of(std::int64_t seconds, std::int64_t nanoseconds)
{
    if (seconds < 0)
        return 0;
    return seconds * 1000 + nanoseconds / 1000000;
}

std::string thumbnail_cache_key(std::string_view name, std::uint64_t size, std::int64_t modified_ms)
{
    std::string const text = fmt::format("{}|{}|{}", name, size, modified_ms);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return fmt::format("{:016x}", hash);
}

RecordingItem cached_recording_item(std::filesystem::path const& folder, std::filesystem::path const& thumbnails,
    std::string_view name, std::uint64_t size, std::int64_t modified_ms)
{
    RecordingItem item;
    item.name = std::string(name);
    item.path = utf8::sanitize(join_path(folder, std::string(name)).native());
    item.size_bytes = size;
    item.modified_ms = modified_ms;
    auto const key = thumbnail_cache_key(name, size, modified_ms);
    if (is_regular(thumbnails / (key + ".jpg")))
        item.thumb = key + ".jpg";
    if (auto text = read_small_file(thumbnails / (key + ".dur")); text && utf8::is_valid(*text))
        item.duration_ms = parse_plain_u64(utf8::trim(*text));
    return item;
}

std::optional<std::uint64_t> parse_duration_ms(std::string_view text)
{
    text = utf8::trim(text);
    // from_chars takes neither a leading "+" nor leaves "inf"/"nan" out: both are handled here.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    double seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec == std::errc::result_out_of_range && end == text.data() + text.size()) {
        // Too large or too small for a double: a huge value saturates, a tiny one is 0.
        bool negative = text.front() == '-';
        auto e = text.find_first_of("eE");
        bool tiny = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
        if (negative && !tiny)
            return std::nullopt;
        return tiny ? 0 : std::numeric_limits<std::uint64_t>::max();
    }
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (std::isnan(seconds) || std::isinf(seconds))
        return std::nullopt;
    if (seconds < 0 && seconds != 0.0)
        return std::nullopt;
    double const ms = std::round(seconds * 1000.0);
    if (ms >= 18446744073709551615.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

std::string thumbnail_seek_text(std::optional<std::uint64_t> duration_ms)
{
    double seconds = 1.0;
    if (duration_ms && *duration_ms < 2000)
        seconds = static_cast<double>(*duration_ms) / 2000.0;
    return numbers::to_fixed(seconds, 3);
}

std::filesystem::path ffprobe_beside(std::filesystem::path const& ffmpeg)
{
    if (!ffmpeg.has_parent_path())
        return "ffprobe";
    return ffmpeg.parent_path() / "ffprobe";
}

Result<RecordingItem> prepare_media(std::filesystem::path const& ffmpeg, std::filesystem::path const& folder,
    std::filesystem::path const& thumbnails, std::string_view name, MediaTimeouts timeouts)
{
    auto path = TRY(resolve_recording(folder, name));
    TRY(make_private_dir(thumbnails));
    std::error_code error;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(errno_error(errno));
    auto const modified_ms = modified_ms_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    auto const size = static_cast<std::uint64_t>(st.st_size);
    auto const key = thumbnail_cache_key(name, size, modified_ms);

    auto key_lock = key_locks().lock_for(key);
    std::scoped_lock hold(*key_lock);
    // Read after taking the lock: a preparation that just finished may have filled it.
    auto item = cached_recording_item(folder, thumbnails, name, size, modified_ms);

    if (!item.duration_ms) {
        SpawnOptions probe;
        probe.program = ffprobe_beside(ffmpeg);
        probe.args = { "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path.native() };
        if (auto run = run_and_capture(probe, timeouts.probe, 64 * 1024); run && run->exit_code == 0) {
            if (auto ms = parse_duration_ms(utf8::sanitize(run->stdout_text))) {
                (void)write_private_file(thumbnails / (key + ".dur"), numbers::to_text(*ms));
                item.duration_ms = ms;
            }
        }
    }

    if (!item.thumb) {
        auto const temporary = thumbnails / (key + ".tmp.jpg");
        std::vector<std::string> args = { "-y", "-hide_banner", "-loglevel", "error", "-ss",
            thumbnail_seek_text(item.duration_ms), "-i", path.native(), "-frames:v", "1", "-vf", "scale=480:-2",
            "-q:v", "4", "-f", "image2", temporary.native() };
        // FFmpeg creates the picture as any new file; it is made the user's alone before it takes its name.
        bool made = run_command_with_timeout(ffmpeg, args, timeouts.thumbnail)
            && ::chmod(temporary.c_str(), PRIVATE_FILE_MODE) == 0
            && rename_path(temporary, thumbnails / (key + ".jpg")).has_value();
        if (made)
            item.thumb = key + ".jpg";
        else
            std::filesystem::remove(temporary, error);
    }
    return item;
}

}
