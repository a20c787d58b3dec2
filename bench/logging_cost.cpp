// What one log line costs the thread that logs, against formatting the same line and writing it to a file
// directly on that thread, in the same run. The ratio should stay well under 1: the file write happens on
// the writer thread.
//
//   bench_logging_cost [lines, default 100000]

#include "logging.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace velkar;
    using clock = std::chrono::steady_clock;
    long lines = argc > 1 ? std::atol(argv[1]) : 100000;
    if (lines > 100000)
        lines = 100000; // stay under the queue's capacity so nothing is dropped
    test::TempDir dir;

    int fd = ::open((dir / "bare.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    auto start = clock::now();
    for (long i = 0; i < lines; ++i) {
        auto line = log::format_line(log::system_now_us(), log::Level::Info, "velkar_lib::capture::service",
            fmt::format("segmento {} iniciado", i));
        [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    }
    double bare = std::chrono::duration<double>(clock::now() - start).count();
    ::close(fd);

    auto guard = log::init_logging(dir / "logs");
    if (!guard) {
        std::fprintf(stderr, "%s\n", app_error_text(guard.error()).c_str());
        return 1;
    }
    start = clock::now();
    for (long i = 0; i < lines; ++i)
        log::info("velkar_lib::capture::service", "segmento {} iniciado", i);
    double ours = std::chrono::duration<double>(clock::now() - start).count();
    log::flush_and_stop();

    std::printf("lines %ld: bare write %.3f s, log call %.3f s, ratio %.2f\n", lines, bare, ours, ours / bare);
    return 0;
}
