// The recordings library against the bare tools, in one run, sides alternated over several rounds:
//   listing   1000 recordings with a warm cache against a bare readdir + stat of the same folder (goal: ours
//             under 100 ms);
//   serving   one 256 MiB recording through the loopback listener (whole, and in 8 MiB ranges on one kept-alive
//             connection) against nginx with sendfile serving the same file on the same loopback to the same
//             client (goal: throughput at least 0.9 of nginx's); and against `cat` of the file and `cat | cat`,
//             which moves the bytes across a process boundary as any server must;
//   export    a fast export of 40 s of a 60 s clip against the bare `ffmpeg -ss … -to … -c copy` (goal: at
//             most 1.1 times its time).
// Prints each side's median and the spread (min–max) over the rounds.

#include "core/child_process.h"
#include "editor/export_job.h"
#include "library/listing.h"
#include "library/media_cache.h"
#include "library/media_server.h"
#include "support/loopback_strangers.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velkar;

namespace {

// Wall-clock seconds of one call of `work`. steady_clock never steps back or jumps when the system
// time is set, so a difference between two readings is always a real duration.
double time_of(std::function<void()> const& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Summary of one side's samples, in the same unit as the samples themselves (seconds here).
struct Spread {
    double median, min, max;
};

// Takes its argument by value because sorting reorders it, and callers pass the same samples to
// more than one report. The list must not be empty, since front() and back() are read
// unconditionally. The median is the element at size / 2: for 15 rounds that is index 7, the true
// middle; for an even count it would be the upper of the two middle samples.
Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return { values[values.size() / 2], values.front(), values.back() };
}

// Prints both spreads and one ratio built from the medians. With `ratio_of_rates` the division is
// turned round: both sides move the same bytes, so throughput goes as 1 / time and ours relative
// to bare is bare time / our time. For example, ours 0.20 s against 0.18 s gives a throughput
// ratio of 0.900, but a time ratio of 1.111. Above 1 is therefore good for us in the first form
// and bad in the second.
void report(char const* what, std::vector<double> const& ours, std::vector<double> const& bare, bool ratio_of_rates,
    char const* bare_name = "bare", char const* goal = "")
{
    auto o = spread(ours), b = spread(bare);
    double ratio = ratio_of_rates ? b.median / o.median : o.median / b.median;
    std::printf("%-12s ours %.4f s (%.4f–%.4f)  %s %.4f s (%.4f–%.4f)  %s %.3f%s\n", what, o.median, o.min, o.max,
        bare_name, b.median, b.min, b.max, ratio_of_rates ? "throughput ratio" : "time ratio", ratio, goal);
}

// A client that reads like a player's network stack: one connection, requests one after another, bodies read
// into a large buffer (curl's 16 KiB reads would measure curl).
std::uint64_t fetch_all(std::uint16_t port, std::string const& target, std::vector<std::string> const& ranges)
{
    // Connecting happens inside the caller's timed region, so each measurement includes one
    // connection setup for either server.
    int fd = velkar::test::connect_loopback(port);
    if (fd < 0)
        return 0;
    // Static so that the 1 MiB buffer is allocated and zeroed once instead of in every timed
    // fetch. It is shared by all calls, so this function must not run on two threads at once.
    static std::vector<char> buffer(1 << 20);
    // Counts body bytes only, never header bytes, so the caller can compare the result directly
    // with the file size.
    std::uint64_t total = 0;
    for (auto const& range : ranges) {
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        // An empty string stands for a plain GET without a Range header, which is how the
        // whole-file runs are expressed.
        if (!range.empty())
            request += "Range: bytes=" + range + "\r\n";
        request += "\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string head;
        std::uint64_t body_left = 0;
        bool in_body = false;
        // Two phases in one loop: first the response head, then exactly `body_left` bytes of body.
        // A response with a length of 0 ends as soon as its head is complete.
        while (!in_body || body_left > 0) {
            // The head is read one byte at a time so that no body byte is swallowed with it. In
            // the body the read is capped at what is left, so it never runs past this response on
            // the kept-alive connection.
            ssize_t got = ::recv(fd, buffer.data(), in_body ? std::min<std::uint64_t>(body_left, buffer.size()) : 1, 0);
            // A closed or failed connection ends this response early. The total then stays below
            // the file size, which is how bench_serving finds out.
            if (got <= 0)
                break;
            if (in_body) {
                body_left -= static_cast<std::uint64_t>(got);
                total += static_cast<std::uint64_t>(got);
                continue;
            }
            head.append(buffer.data(), static_cast<std::size_t>(got));
            if (head.ends_with("\r\n\r\n")) {
                auto at = head.find("Content-Length: ");
                // 16 is the length of "Content-Length: " with its trailing space; stoull stops at
                // the carriage return that follows the digits.
                body_left = std::stoull(head.substr(at + 16));
                in_body = true;
            }
        }
    }
    ::close(fd);
    return total;
}

// True only if the program could be run, finished within ten minutes and exited with 0.
bool run(std::filesystem::path const& program, std::vector<std::string> args)
{
    SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    auto r = run_and_capture(options, std::chrono::minutes(10), 4096);
    return r && r->exit_code == 0;
}

// Fills a folder with 1000 tiny recordings and their cache entries once, then times only the
// listing itself, round after round.
void bench_listing(test::TempDir& dir, int rounds)
{
    auto const folder = dir / "lista";
    auto const thumbs = dir / "lista-miniaturas";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(thumbs);
    for (int i = 0; i < 1000; ++i) {
        auto name = "Gravação " + std::to_string(i) + ".mp4";
        // The temporary stream is closed at the end of this statement, so the stat that follows
        // sees the final size of 1 byte and the final modification time.
        std::ofstream(folder / name) << "v";
        struct stat st { };
        ::stat((folder / name).c_str(), &st);
        // The cache key is derived from name, size and modification time, so it must be computed
        // from the file as it now stands on disk. Touching or rewriting a recording after this
        // point would turn its entry into a miss, and the cache would no longer be warm.
        auto key = library::thumbnail_cache_key(name, static_cast<std::uint64_t>(st.st_size),
            library::modified_ms_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
        std::ofstream(thumbs / (key + ".jpg")) << "j";
        std::ofstream(thumbs / (key + ".dur")) << "61234";
    }
    std::vector<double> ours, bare;
    std::size_t listed = 0;
    for (int round = 0; round < rounds; ++round) {
        // `listed` is overwritten each round and printed at the end, as a check that the timed
        // call really found the 1000 items.
        auto mine = [&] { listed = library::list_recordings(folder, thumbs).size(); };
        auto theirs = [&] {
            DIR* d = ::opendir(folder.c_str());
            // This also visits "." and "..", so the bare side stats 1002 entries.
            while (dirent* e = ::readdir(d)) {
                struct stat st { };
                ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
            }
            ::closedir(d);
        };
        // Odd rounds start with the bare side and even rounds with ours, so neither always profits
        // from directory data the other has just pulled into the kernel's caches.
        if (round % 2) {
            bare.push_back(time_of(theirs));
            ours.push_back(time_of(mine));
        } else {
            ours.push_back(time_of(mine));
            bare.push_back(time_of(theirs));
        }
    }
    std::printf("listing   %zu items, ours median %.1f ms (goal < 100 ms)\n", listed, spread(ours).median * 1000);
    report("listing", ours, bare, false);
}

// nginx as a private child: its own configuration, prefix and logs in `dir`, one worker, sendfile on, serving
// `root` on 127.0.0.1 at a free port. Stopped (and its process group killed) when the value goes.
class Nginx {
public:
    // Returns null, after printing the reason, when nginx is missing, cannot be spawned or never
    // accepts a connection. The caller then goes on without this comparison.
    static std::unique_ptr<Nginx> start(std::filesystem::path const& dir, std::filesystem::path const& root)
    {
        char const* binary = nullptr;
        // There is no break, so if both paths are executable the later one is used.
        for (char const* candidate : { "/usr/sbin/nginx", "/usr/bin/nginx" }) {
            if (::access(candidate, X_OK) == 0)
                binary = candidate;
        }
        if (!binary) {
            std::fprintf(stderr, "nginx: not installed (scripts/setup installs nginx-light)\n");
            return nullptr;
        }
        std::filesystem::create_directories(dir);
        std::uint16_t port = free_port();
        {
            std::ofstream conf(dir / "nginx.conf");
            // Run as root, its worker would otherwise become nobody and could not read the private folder.
            if (::geteuid() == 0)
                conf << "user root;\n";
            // `daemon off` keeps nginx in the foreground: the process spawned below is then the
            // nginx master itself, and its pid is the right one to watch and signal. The high
            // `keepalive_requests` lets all range requests of a run share one connection.
            conf << "worker_processes 1;\ndaemon off;\npid " << (dir / "nginx.pid").native() << ";\n"
                 << "error_log " << (dir / "error.log").native() << " warn;\n"
                 << "events { worker_connections 64; }\n"
                 << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 10000;\n"
                 << "  types { video/mp4 mp4; }\n";
            // Each temporary path is moved into `dir`, so nginx does not need the system-wide
            // default directories, which an ordinary user may be unable to write.
            for (auto const* temp : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" })
                conf << "  " << temp << "_temp_path " << (dir / temp).native() << ";\n";
            conf << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.native() << ";\n  }\n}\n";
        }
        SpawnOptions options;
        options.program = binary;
        // The inner scope above has closed the configuration by now, so nginx reads a complete
        // file. `-e` covers messages logged before the configuration's own error_log takes effect.
        options.args
            = { "-p", dir.native() + "/", "-e", (dir / "error.log").native(), "-c", (dir / "nginx.conf").native() };
        auto child = ChildProcess::spawn(options);
        if (!child) {
            std::fprintf(stderr, "nginx: %s\n", app_error_text(child.error()).c_str());
            return nullptr;
        }
        // Readiness is probed by connecting: up to 100 tries with 50 ms pauses, about 5 seconds in
        // all. A child that has already exited, say over a rejected configuration, ends the wait
        // at once.
        for (int i = 0; i < 100; ++i) {
            int fd = test::connect_loopback(port);
            if (fd >= 0) {
                ::close(fd);
                // Plain `new` because the constructor is private and make_unique could not reach
                // it.
                return std::unique_ptr<Nginx>(new Nginx(std::move(*child), port));
            }
            if (child->try_wait())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::fprintf(stderr, "nginx did not start; see %s\n", (dir / "error.log").c_str());
        return nullptr;
    }

    // The destructor stops the child process, so there must be exactly one owner.
    Nginx(Nginx const&) = delete;
    Nginx& operator=(Nginx const&) = delete;
    ~Nginx()
    {
        // Only ever the one child this started: a pid of 0 or below would signal a whole group or every process.
        if (m_child.pid() > 0 && !m_child.try_wait())
            ::kill(m_child.pid(), SIGQUIT);
        // SIGQUIT asks nginx for a graceful shutdown; if it is still running 5 seconds later it is
        // killed.
        if (!m_child.wait_for(std::chrono::seconds(5)))
            m_child.kill_and_reap();
    }

    std::uint16_t port() const { return m_port; }

private:
    Nginx(ChildProcess child, std::uint16_t port)
        : m_child(std::move(child))
        , m_port(port)
    {
    }

    // Binds to port 0 on loopback so that the kernel picks an unused port, then reads the number
    // back with getsockname. The socket is closed again because nginx has to bind that port
    // itself.
    static std::uint16_t free_port()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    ChildProcess m_child;
    std::uint16_t m_port;
};

void bench_serving(test::TempDir& dir, int rounds)
{
    auto const folder = dir / "servir";
    std::filesystem::create_directories(folder);
    auto const file = folder / "grande.mp4";
    {
        // Written as 256 blocks of 1 MiB. The enclosing scope closes the stream, so the whole file
        // is in place before either server opens it.
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\x5a');
        for (int i = 0; i < 256; ++i)
            out << block;
    }
    library::MediaFolders folders;
    folders.recordings = [folder]() -> Result<std::filesystem::path> { return folder; };
    folders.thumbnails = [folder]() -> Result<std::filesystem::path> { return folder; };
    auto server = library::MediaServer::start(folders);
    if (!server) {
        std::fprintf(stderr, "listener: %s\n", app_error_text(server.error()).c_str());
        return;
    }
    // %2F is an encoded slash, so "v/grande.mp4" travels as a single path segment after the token.
    auto const target = "/" + (*server)->token() + "/v%2Fgrande.mp4";
    std::vector<std::string> pieces_ranges;
    // HTTP ranges include their last byte, hence the - 1: with a limit of 8 MiB the first is
    // 0-8388607, the next starts at 8388608, and 32 of them cover the file without gap or overlap.
    for (std::uint64_t at = 0; at < (256u << 20); at += library::MEDIA_ANSWER_LIMIT)
        pieces_ranges.push_back(std::to_string(at) + "-" + std::to_string(at + library::MEDIA_ANSWER_LIMIT - 1));
    auto nginx = Nginx::start(dir / "nginx", folder);
    std::vector<double> whole, pieces, nginx_whole, nginx_pieces, cat, piped;
    std::uint64_t const size = 256u << 20;
    bool short_answer = false;
    // Wraps fetch_all with a completeness check. `short_answer` stays set once any fetch, on
    // either side and in any round, returns a different byte count; a refused connection counts
    // too, as 0 bytes.
    auto timed_fetch = [&](std::uint16_t port, std::string const& path, std::vector<std::string> const& ranges) {
        std::uint64_t got = 0;
        double seconds = time_of([&] { got = fetch_all(port, path, ranges); });
        short_answer = short_answer || got != size;
        return seconds;
    };
    for (int round = 0; round < rounds; ++round) {
        // The path is passed as the shell's $0 and not pasted into the command text, so it needs
        // no escaping. The time includes starting the shell and cat.
        cat.push_back(time_of([&] { run("/bin/sh", { "-c", "cat \"$0\" > /dev/null", file.native() }); }));
        piped.push_back(time_of([&] { run("/bin/sh", { "-c", "cat \"$0\" | cat > /dev/null", file.native() }); }));
        // The listener and nginx take turns going first.
        for (int side = 0; side < 2; ++side) {
            // True when it is our turn: in round 0 side 0 is ours and side 1 nginx; in round 1
            // side 0 is nginx and side 1 ours. Without nginx its turn is simply skipped.
            if ((side == 0) == (round % 2 == 0)) {
                whole.push_back(timed_fetch((*server)->port(), target, { "" }));
                pieces.push_back(timed_fetch((*server)->port(), target, pieces_ranges));
            } else if (nginx) {
                nginx_whole.push_back(timed_fetch(nginx->port(), "/grande.mp4", { "" }));
                nginx_pieces.push_back(timed_fetch(nginx->port(), "/grande.mp4", pieces_ranges));
            }
        }
    }
    if (short_answer)
        std::printf("serving   a side answered fewer bytes than the file holds: its times do not count\n");
    // Without nginx its sample lists are empty, and spread cannot take an empty list.
    if (nginx) {
        report("whole/nginx", whole, nginx_whole, true, "nginx", "  (goal ≥ 0.9)");
        report("ranges/nginx", pieces, nginx_pieces, true, "nginx", "  (goal ≥ 0.9)");
    }
    report("whole/cat", whole, cat, true, "cat");
    report("ranges/cat", pieces, cat, true, "cat");
    // The same bytes handed across a process boundary once, as any server must.
    report("whole/cat|", whole, piped, true, "cat|cat");
    report("ranges/cat|", pieces, piped, true, "cat|cat");
}

void bench_export(test::TempDir& dir, int rounds)
{
    auto const folder = dir / "exportar";
    std::filesystem::create_directories(folder);
    // The clip is made once, outside the timing, and both sides read the same file.
    test::make_clip(folder / "clip.mp4", { .seconds = 60.0, .audio = true, .size = "1280x720" });
    std::vector<double> ours, bare;
    for (int round = 0; round < rounds; ++round) {
        auto mine = [&] {
            editor::ExportJob job;
            job.ffmpeg = "/usr/bin/ffmpeg";
            job.input = folder / "clip.mp4";
            // Each round writes a new name, so no run has to replace the output of an earlier one.
            job.output = folder / ("ours_" + std::to_string(round) + ".mp4");
            job.total_ms = 40000;
            editor::ExportState state;
            // The kept span is in milliseconds: 10000 to 50000 is 40 s, matching `total_ms` above
            // and the -ss 10 / -to 50 of the bare command. The progress callback does nothing.
            editor::run_export(job, editor::ExportMode::Fast, { { 10000, 50000 } }, state,
                [](std::string_view, nlohmann::ordered_json const&) {});
        };
        auto theirs = [&] {
            run("ffmpeg",
                { "-y", "-hide_banner", "-loglevel", "error", "-ss", "10.000", "-to", "50.000", "-i",
                    (folder / "clip.mp4").native(), "-map", "0", "-c", "copy", "-movflags", "+faststart", "-f", "mp4",
                    (folder / ("bare_" + std::to_string(round) + ".mp4")).native() });
        };
        if (round % 2) {
            bare.push_back(time_of(theirs));
            ours.push_back(time_of(mine));
        } else {
            ours.push_back(time_of(mine));
            bare.push_back(time_of(theirs));
        }
    }
    report("export", ours, bare, false);
}

}

// With arguments, only the parts named ("listing", "serving", "export") run.
int main(int argc, char** argv)
{
    start_child_spawner();
    test::TempDir dir("velkar-bench-library");
    // Compares by content, since one operand is a string_view. An argument that names no part
    // matches nothing and is ignored without a message.
    auto wanted
        = [&](std::string_view part) { return argc < 2 || std::find(argv + 1, argv + argc, part) != argv + argc; };
    if (wanted("listing"))
        bench_listing(dir, 15);
    if (wanted("serving"))
        bench_serving(dir, 25);
    if (wanted("export"))
        bench_export(dir, 7);
    // The exit code does not depend on the measured ratios; the goals are only printed beside the
    // figures.
    return 0;
}
