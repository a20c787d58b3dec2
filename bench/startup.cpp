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
//   bench_startup [rounds, default 9]
// Target: a ratio of at most 1.3.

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

struct Paint {
    double seconds { -1 }; ///< from the spawn to the page's first contentful paint; negative when it never came
    double in_page { 0 }; ///< of which from the page's navigation start (the page's own clock)
};

Paint program_once(std::filesystem::path const& home)
{
    test::DrivenProgram program(home);
    program.set_env("VLK_FFMPEG", "/usr/bin/ffmpeg");
    for (auto const& [name, value] : TOOLKIT_ENV)
        program.set_env(name, value);
    double const spawned = epoch_ms();
    if (!program.start(60s)) {
        std::fprintf(stderr, "the program did not start: %s\n", program.failure().c_str());
        return {};
    }
    auto painted = program.run(R"JS(
const paint = await until('a primeira pintura',
  () => performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint'), 20000);
return [performance.timeOrigin + paint.startTime, paint.startTime];
)JS",
        30s);
    program.stop();
    if (!painted.ok || !painted.value.is_array() || painted.value.size() != 2) {
        std::fprintf(stderr, "no first paint: %s\n", painted.error.c_str());
        return {};
    }
    return { (painted.value[0].get<double>() - spawned) / 1000.0, painted.value[1].get<double>() / 1000.0 };
}

Paint bare_once()
{
    SpawnOptions options;
    options.program = std::filesystem::path(VELKAR_BINARY_DIR) / "bench" / "bench_bare_first_paint";
    options.env = TOOLKIT_ENV;
    options.env.emplace_back("DISPLAY", test::Xvfb::shared().display());
    double const spawned = epoch_ms();
    auto run = run_and_capture(options, 60s);
    if (!run || run->exit_code != 0 || run->stdout_text.empty()) {
        std::fprintf(stderr, "the bare window did not paint\n");
        return {};
    }
    std::size_t used = 0;
    double const at = std::stod(run->stdout_text, &used);
    return { (at - spawned) / 1000.0, std::stod(run->stdout_text.substr(used)) / 1000.0 };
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
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    start_child_spawner();
    test::Xvfb::shared();
    test::TempDir home("velkar-bench-startup");

    std::vector<double> ours, bare, ratios, ours_in_page, bare_in_page;
    for (int round = 0; round <= rounds; ++round) {
        Paint program;
        Paint toolkit;
        if (round % 2 == 0) {
            program = program_once(home.path());
            toolkit = bare_once();
        } else {
            toolkit = bare_once();
            program = program_once(home.path());
        }
        if (program.seconds < 0 || toolkit.seconds < 0)
            return 1;
        if (round == 0)
            continue; // the first start sets up the home; both fill the caches
        std::printf("round %d (%s first): program %.3f s (%.3f s of it from the navigation), bare %.3f s (%.3f s), ratio %.2f\n",
            round, round % 2 == 0 ? "program" : "bare", program.seconds, program.in_page, toolkit.seconds, toolkit.in_page,
            program.seconds / toolkit.seconds);
        std::fflush(stdout);
        ours.push_back(program.seconds);
        bare.push_back(toolkit.seconds);
        ours_in_page.push_back(program.in_page);
        bare_in_page.push_back(toolkit.in_page);
        ratios.push_back(program.seconds / toolkit.seconds);
    }
    auto spread = [](std::vector<double> const& v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f-%.3f", *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    std::printf("\n%d rounds, spawn to the page's first contentful paint (medians, spread): program %.3f s (%s), bare GTK + "
                "WebKitGTK %.3f s (%s), ratio %.2f (%s), target <= 1.30\n",
        rounds, median(ours), spread(ours).c_str(), median(bare), spread(bare).c_str(), median(ratios), spread(ratios).c_str());
    std::printf("  of which from the page's navigation start to its first paint: program %.3f s (%s), bare %.3f s (%s)\n",
        median(ours_in_page), spread(ours_in_page).c_str(), median(bare_in_page), spread(bare_in_page).c_str());
    return 0;
}
