// Start-up time to the first paint of the page, under a private Xvfb, against a bare GTK + WebKitGTK binary in
// the same run. Both are exec'd from here and both end at their page's first contentful paint, as the page's own
// clock stamps it (performance.timeOrigin + the paint entry's start), measured from just before the spawn:
//   - the program: the build's program with its page driver (tests/page_driver), a home of its own that a first
//     run has already set up, so each measured run is a later start as a user sees one;
//   - bare: bench_bare_first_paint (bench/bare), one window of the program's size with a web view showing a short
//     dark page, linked with GTK and WebKitGTK only.
// A first round of each warms the caches and is not counted; the order of the sides turns every round. Prints
// every round and the medians with their spread; the ratio says what the program adds to the toolkit's own start.
//
//   bench_startup [rounds, default 7]

#include "core/child_process.h"
#include "support/page_driver.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace velkar;
using namespace std::chrono_literals;

// The same toolkit settings for both sides: software rendering without the compositing thread, no
// accessibility bus.
std::vector<std::pair<std::string, std::string>> const TOOLKIT_ENV = {
    { "WEBKIT_DISABLE_COMPOSITING_MODE", "1" },
    { "LIBGL_ALWAYS_SOFTWARE", "1" },
    { "NO_AT_BRIDGE", "1" },
};

double epoch_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Seconds from spawn to the page's first paint; negative when it never came.
double program_once(std::filesystem::path const& home)
{
    test::DrivenProgram program(home);
    program.set_env("VLK_FFMPEG", "/usr/bin/ffmpeg");
    for (auto const& [name, value] : TOOLKIT_ENV)
        program.set_env(name, value);
    double const spawned = epoch_ms();
    if (!program.start(60s)) {
        std::fprintf(stderr, "the program did not start: %s\n", program.failure().c_str());
        return -1;
    }
    auto painted = program.run(R"JS(
const paint = await until('a primeira pintura',
  () => performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint'), 20000);
return performance.timeOrigin + paint.startTime;
)JS",
        30s);
    program.stop();
    if (!painted.ok || !painted.value.is_number()) {
        std::fprintf(stderr, "no first paint: %s\n", painted.error.c_str());
        return -1;
    }
    return (painted.value.get<double>() - spawned) / 1000.0;
}

double bare_once()
{
    SpawnOptions options;
    options.program = std::filesystem::path(VELKAR_BINARY_DIR) / "bench" / "bench_bare_first_paint";
    options.env = TOOLKIT_ENV;
    options.env.emplace_back("DISPLAY", test::Xvfb::shared().display());
    double const spawned = epoch_ms();
    auto run = run_and_capture(options, 60s);
    if (!run || run->exit_code != 0 || run->stdout_text.empty()) {
        std::fprintf(stderr, "the bare window did not paint\n");
        return -1;
    }
    return (std::stod(run->stdout_text) - spawned) / 1000.0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}

int main(int argc, char** argv)
{
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    start_child_spawner();
    test::Xvfb::shared();
    test::TempDir home("velkar-bench-startup");

    std::vector<double> ours, bare, ratios;
    for (int round = 0; round <= rounds; ++round) {
        double program = 0;
        double toolkit = 0;
        if (round % 2 == 0) {
            program = program_once(home.path());
            toolkit = bare_once();
        } else {
            toolkit = bare_once();
            program = program_once(home.path());
        }
        if (program < 0 || toolkit < 0)
            return 1;
        if (round == 0)
            continue; // the first start sets up the home; both fill the caches
        std::printf("round %d (%s first): program %.3f s, bare %.3f s, ratio %.2f\n", round, round % 2 == 0 ? "program" : "bare",
            program, toolkit, program / toolkit);
        std::fflush(stdout);
        ours.push_back(program);
        bare.push_back(toolkit);
        ratios.push_back(program / toolkit);
    }
    std::printf("\n%d rounds, spawn to the page's first contentful paint (medians): program %.3f s (%.3f-%.3f), bare GTK + "
                "WebKitGTK %.3f s (%.3f-%.3f), ratio %.2f (%.2f-%.2f)\n",
        rounds, median(ours), *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()), median(bare),
        *std::min_element(bare.begin(), bare.end()), *std::max_element(bare.begin(), bare.end()), median(ratios),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
