// CPU per recorded audio track, with and without noise reduction, against parec recording the same
// source for the same time in the same run. Uses the private PulseAudio daemon of the tests.
//
//   bench_audio_cpu [seconds per run, default 10]

#include "audio/recorder.h"
#include "core/child_process.h"
#include "support/pulse.h"
#include "support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace velkar;
using test::PulseServer;

double cpu_seconds(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    auto seconds = [](timeval const& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Share of one core used by our recorder for one track.
double recorder_share(bool noise_reduction, std::chrono::seconds length, std::filesystem::path const& folder)
{
    auto levels = std::make_shared<audio::AudioLevels>();
    audio::DeviceAudioRecorder recorder(levels);
    audio::AudioOptions options;
    options.mic_device_id = PulseServer::MIC_SOURCE;
    options.noise_reduction = noise_reduction;
    double before = cpu_seconds(RUSAGE_SELF);
    auto started = std::chrono::steady_clock::now();
    auto session = recorder.start_audio_recorder(options, { std::nullopt, folder / (noise_reduction ? "nr.wav" : "plain.wav") });
    if (!session) {
        std::fprintf(stderr, "start failed: %s\n", app_error_text(session.error()).c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(length);
    (*session)->finish_audio_session();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return (cpu_seconds(RUSAGE_SELF) - before) / wall;
}

/// Share of one core used by parec writing the same source as a float WAV.
double parec_share(std::chrono::seconds length, std::filesystem::path const& folder)
{
    SpawnOptions options;
    options.program = "parec";
    options.args = { "--device=" + std::string(PulseServer::MIC_SOURCE), "--format=float32le", "--rate=48000", "--channels=2",
        "--file-format=wav", (folder / "parec.wav").string() };
    double before = cpu_seconds(RUSAGE_CHILDREN);
    auto started = std::chrono::steady_clock::now();
    auto child = ChildProcess::spawn(options);
    if (!child) {
        std::fprintf(stderr, "parec failed: %s\n", app_error_text(child.error()).c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(length);
    ::kill(child->pid(), SIGINT);
    if (!child->wait_for(std::chrono::seconds(5)))
        child->kill_and_reap();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return (cpu_seconds(RUSAGE_CHILDREN) - before) / wall;
}

}

int main(int argc, char** argv)
{
    std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 10);
    // No tone: its feeder thread would count against this process. The idle source still delivers
    // a continuous stream of silence, which costs the same to record.
    PulseServer::shared();
    test::TempDir folder("velkar-bench-audio");

    double bare = parec_share(length, folder.path());
    double plain = recorder_share(false, length, folder.path());
    double denoised = recorder_share(true, length, folder.path());
    std::printf("parec (bare)                 %6.2f %% of a core\n", bare * 100);
    std::printf("track                        %6.2f %% of a core  (x%.2f parec)\n", plain * 100, plain / bare);
    std::printf("track with noise reduction   %6.2f %% of a core  (x%.2f parec)\n", denoised * 100, denoised / bare);
    std::printf("target: under 2 %% of a core per track\n");
    return 0;
}
