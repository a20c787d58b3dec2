// CPU of one recorded audio track, with and without noise reduction, against parec recording the same source
// at the same latency, in the same run on the tests' private PulseAudio daemon. The program asks for 20 ms
// fragments, so parec gets --latency-msec=20; both write 32-bit float stereo WAV. The source carries a tone
// under noise, played by an FFmpeg of its own so neither side pays for the signal. Each round measures every
// side over the same window once, the order turned every round; prints every round and the medians with their
// spread, beside the goals: at most 1.3 % of a core with noise reduction, at most 1.2 times parec without it.
// The tone is mono, upmixed, as a mono microphone reaches the program: the noise-reduced track then runs one
// suppressor for both channels, which the bench checks in the file it wrote (both channels the same).
//
//   bench_audio_cpu [seconds per window, default 10 [rounds, default 5]]

#include "audio/recorder.h"
#include "core/child_process.h"
#include "support/proc_cpu.h"
#include "support/pulse.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace velkar;
using namespace std::chrono_literals;
using test::PulseServer;
using Clock = std::chrono::steady_clock;

constexpr auto WARM_UP = 1s;

double self_cpu_seconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval const& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Whether the two channels of a float WAV written by the recorder are the same throughout (none: unreadable).
std::optional<bool> channels_equal(std::filesystem::path const& wav)
{
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() <= 44)
        return std::nullopt;
    for (std::size_t at = 44; at + 8 <= bytes.size(); at += 8) {
        if (std::memcmp(bytes.data() + at, bytes.data() + at + 4, 4) != 0)
            return false;
    }
    return true;
}

/// The noise-reduced tracks whose channels came out the same, and those recorded.
int g_equal_tracks = 0;
int g_noise_reduced_tracks = 0;

/// Share of one core the program's recorder uses for one track over `window`, after it has settled.
double recorder_share(bool noise_reduction, std::chrono::seconds window, std::filesystem::path const& folder)
{
    auto levels = std::make_shared<audio::AudioLevels>();
    audio::DeviceAudioRecorder recorder(levels);
    audio::AudioOptions options;
    options.mic_device_id = PulseServer::MIC_SOURCE;
    options.record_mic = true;
    options.noise_reduction = noise_reduction;
    auto session = recorder.start_audio_recorder(options, { std::nullopt, folder / (noise_reduction ? "nr.wav" : "plain.wav") });
    if (!session) {
        std::fprintf(stderr, "the recorder did not start: %s\n", app_error_text(session.error()).c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(WARM_UP);
    double const before = self_cpu_seconds();
    auto const started = Clock::now();
    std::this_thread::sleep_for(window);
    double const share = (self_cpu_seconds() - before) / seconds_since(started);
    (*session)->finish_audio_session();
    if (noise_reduction) {
        ++g_noise_reduced_tracks;
        if (channels_equal(folder / "nr.wav").value_or(false))
            ++g_equal_tracks;
    }
    return share;
}

/// Share of one core parec uses writing the same source as a float WAV at the program's fragment size.
double parec_share(std::chrono::seconds window, std::filesystem::path const& folder)
{
    SpawnOptions options;
    options.program = "parec";
    options.args = { "--device=" + std::string(PulseServer::MIC_SOURCE), "--format=float32le", "--rate=48000", "--channels=2",
        "--latency-msec=20", "--file-format=wav", (folder / "parec.wav").string() };
    auto child = ChildProcess::spawn(options);
    if (!child) {
        std::fprintf(stderr, "parec did not start: %s\n", app_error_text(child.error()).c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(WARM_UP);
    double const before = test::process_cpu_seconds(child->pid());
    auto const started = Clock::now();
    std::this_thread::sleep_for(window);
    double const share = (test::process_cpu_seconds(child->pid()) - before) / seconds_since(started);
    ::kill(child->pid(), SIGINT);
    if (!child->wait_for(5s))
        child->kill_and_reap();
    return share;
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
    std::chrono::seconds const window(argc > 1 ? std::max(1, std::atoi(argv[1])) : 10);
    int const rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    auto& pulse = PulseServer::shared();
    test::TempDir folder("velkar-bench-audio");

    // A 440 Hz tone under white noise, into the sink whose monitor feeds the stand-in microphone.
    SpawnOptions player;
    player.program = "ffmpeg";
    player.args = { "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-f", "lavfi",
        "-i", "anoisesrc=sample_rate=48000:amplitude=0.1", "-filter_complex",
        "[0:a]volume=0.4[t];[t][1:a]amix=inputs=2:normalize=0,aformat=sample_fmts=flt:channel_layouts=stereo", "-f", "pulse",
        "-device", PulseServer::MIC_SINK, "velkar-bench" };
    player.env = { { "PULSE_SERVER", pulse.address() } };
    auto signal = ChildProcess::spawn(player);
    if (!signal) {
        std::fprintf(stderr, "the signal could not be played: %s\n", app_error_text(signal.error()).c_str());
        return 1;
    }
    // An idle null sink holds a new stream back for a while.
    auto const heard_by = Clock::now() + 15s;
    while (test::peak_of_source(PulseServer::MIC_SOURCE, 0.3) < 0.05f) {
        if (Clock::now() > heard_by || signal->try_wait()) {
            std::fprintf(stderr, "the signal does not reach %s\n", PulseServer::MIC_SOURCE);
            return 1;
        }
    }

    struct Side {
        char const* name;
        std::function<double()> measure;
        std::vector<double> shares;
    };
    std::vector<Side> sides = {
        { "parec --latency-msec=20 (bare)", [&] { return parec_share(window, folder.path()); }, {} },
        { "track", [&] { return recorder_share(false, window, folder.path()); }, {} },
        { "track with noise reduction", [&] { return recorder_share(true, window, folder.path()); }, {} },
    };
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d:", round + 1);
        for (std::size_t i = 0; i < sides.size(); ++i) {
            // Each round starts one side further on, so every side runs first, second and third alike.
            auto& side = sides[(i + static_cast<std::size_t>(round)) % sides.size()];
            side.shares.push_back(side.measure());
            std::printf("  %s %.2f %%", side.name, side.shares.back() * 100);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    signal->kill_and_reap();

    double const bare = median(sides[0].shares);
    std::printf("\n%d rounds of %lld s, share of one core (median, spread):\n", rounds, static_cast<long long>(window.count()));
    for (auto const& side : sides) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < side.shares.size(); ++i)
            ratios.push_back(side.shares[i] / sides[0].shares[i]);
        std::printf("  %-32s %6.2f %% (%.2f-%.2f %%)", side.name, median(side.shares) * 100,
            *std::min_element(side.shares.begin(), side.shares.end()) * 100,
            *std::max_element(side.shares.begin(), side.shares.end()) * 100);
        if (&side != &sides[0])
            std::printf("  x%.2f parec (per round %.2f-%.2f)", median(side.shares) / bare, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
        std::printf("\n");
    }
    double const plain = median(sides[1].shares);
    double const reduced = median(sides[2].shares);
    std::printf("goal: track with noise reduction at most 1.30 %% of a core: %.2f %%, %s\n", reduced * 100,
        reduced <= 0.013 ? "met" : "NOT met");
    std::printf("goal: track without it at most x1.20 parec: x%.2f, %s\n", plain / bare, plain <= 1.2 * bare ? "met" : "NOT met");
    std::printf("noise-reduced tracks whose two channels came out the same (one suppressor for both): %d of %d\n", g_equal_tracks,
        g_noise_reduced_tracks);
    return 0;
}
