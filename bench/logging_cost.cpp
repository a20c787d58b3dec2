// What logging costs, against formatting the same lines and writing them to a file directly on the calling
// thread, in the same run:
//   - the caller: how long the logging thread is held for a run of lines (the program only queues them);
//   - the drain: how long until every line is in the file and synced (the program's writer thread writes while
//     the caller goes on; what is left is written and synced by log::flush), against the bare writes and one
//     fdatasync;
//   - the limit: a burst of twice the queue's capacity logged as fast as a thread can, and how many of its
//     lines the full queue dropped.
// Rounds alternate which side goes first; prints every round and the medians with their spread.
//
//   bench_logging_cost [lines per round, default 100000 [rounds, default 5]]

#include "logging.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace velkar;
using Clock = std::chrono::steady_clock;

constexpr char const TARGET[] = "velkar_lib::capture::service";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Times {
    double caller { 0 };
    double on_disk { 0 };
};

Times bare_round(std::filesystem::path const& file, long lines, int round)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    auto const start = Clock::now();
    for (long i = 0; i < lines; ++i) {
        auto line = log::format_line(log::system_now_us(), log::Level::Info, TARGET, fmt::format("rodada {} segmento {} iniciado", round, i));
        for (std::string_view rest = line; !rest.empty();) {
            auto written = ::write(fd, rest.data(), rest.size());
            if (written <= 0)
                break;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    Times times;
    times.caller = seconds_since(start);
    ::fdatasync(fd);
    times.on_disk = seconds_since(start);
    ::close(fd);
    return times;
}

Times our_round(long lines, int round)
{
    auto const start = Clock::now();
    for (long i = 0; i < lines; ++i)
        log::info(TARGET, "rodada {} segmento {} iniciado", round, i);
    Times times;
    times.caller = seconds_since(start);
    log::flush();
    times.on_disk = seconds_since(start);
    return times;
}

long count_lines_with(std::filesystem::path const& folder, std::string const& marker)
{
    long count = 0;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            count += line.find(marker) != std::string::npos;
    }
    return count;
}

}

int main(int argc, char** argv)
{
    long const lines = argc > 1 ? std::max(1L, std::atol(argv[1])) : 100000;
    int const rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    test::TempDir dir;
    auto const logs = dir / "logs";
    auto guard = log::init_logging(logs);
    if (!guard) {
        std::fprintf(stderr, "%s\n", app_error_text(guard.error()).c_str());
        return 1;
    }

    std::vector<double> bare_caller, bare_disk, our_caller, our_disk, caller_ratios, disk_ratios;
    std::vector<double> burst_caller;
    std::vector<long> dropped;
    long const burst = static_cast<long>(2 * log::QUEUE_CAPACITY);
    for (int round = 1; round <= rounds; ++round) {
        Times bare;
        Times ours;
        auto const bare_file = dir / ("bare" + std::to_string(round) + ".log");
        if (round % 2) {
            bare = bare_round(bare_file, lines, round);
            ours = our_round(lines, round);
        } else {
            ours = our_round(lines, round);
            bare = bare_round(bare_file, lines, round);
        }
        std::filesystem::remove(bare_file);

        // The limit: nothing waits for the writer, so lines past the capacity are dropped, not queued.
        std::string const marker = "rajada " + std::to_string(round) + " ";
        auto const start = Clock::now();
        for (long i = 0; i < burst; ++i)
            log::info(TARGET, "rajada {} linha {}", round, i);
        double const burst_seconds = seconds_since(start);
        log::flush();
        long const lost = burst - count_lines_with(logs, marker);

        std::printf("round %d (%s first): %ld lines: caller bare %.3f s, ours %.3f s (x%.3f); on disk bare %.3f s, ours %.3f s "
                    "(x%.3f); burst of %ld: caller %.3f s, %ld dropped\n",
            round, round % 2 ? "bare" : "ours", lines, bare.caller, ours.caller, ours.caller / bare.caller, bare.on_disk, ours.on_disk,
            ours.on_disk / bare.on_disk, burst, burst_seconds, lost);
        std::fflush(stdout);
        bare_caller.push_back(bare.caller);
        bare_disk.push_back(bare.on_disk);
        our_caller.push_back(ours.caller);
        our_disk.push_back(ours.on_disk);
        caller_ratios.push_back(ours.caller / bare.caller);
        disk_ratios.push_back(ours.on_disk / bare.on_disk);
        burst_caller.push_back(burst_seconds);
        dropped.push_back(lost);
    }
    log::flush_and_stop();

    auto spread = [](std::vector<double> const& values) {
        return fmt::format("{:.3f}-{:.3f}", *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
    };
    std::printf("\n%d rounds of %ld lines (medians, spread):\n", rounds, lines);
    std::printf("  caller held: bare %.3f s, ours %.3f s, ratio %.3f (%s); should stay well under 1\n", median(bare_caller),
        median(our_caller), median(caller_ratios), spread(caller_ratios).c_str());
    std::printf("  until on disk: bare %.3f s, ours %.3f s, ratio %.3f (%s)\n", median(bare_disk), median(our_disk), median(disk_ratios),
        spread(disk_ratios).c_str());
    std::sort(dropped.begin(), dropped.end());
    std::printf("  burst of %ld lines (queue capacity %zu): caller %.3f s, dropped %ld (%ld-%ld), %.1f %% of the burst\n", burst,
        log::QUEUE_CAPACITY, median(burst_caller), dropped[dropped.size() / 2], dropped.front(), dropped.back(),
        100.0 * static_cast<double>(dropped[dropped.size() / 2]) / static_cast<double>(burst));
    return 0;
}
