// Audio-video sync of a finished recording, measured end to end: a window over the recorded area
// flashes white at the instants a short beep is played into the test sink, about once a second (at a
// random moment within each second, so the flashes fall anywhere between two frames) over 60 s of
// recording at 30 fps split by two pauses; the final file is then decoded and every flash is paired
// with its beep. Prints each offset (sound minus picture, ms), their mean, standard deviation,
// minimum and maximum, and the drift: the slope of the offsets over the recording with its standard
// error. Fails when the mean leaves ±10 ms, the standard deviation exceeds 11 ms (the 30 fps grid
// alone gives 9.6 ms) or the slope differs from zero by more than twice its standard error.
//
// The scene itself delays the beep by the player's buffer (a 4 KiB pipe and a 10 ms sound-server
// latency, up to about 20 ms), while a flash waits half a frame on average for the next grab.
// Usage: bench_av_sync [seed]

#include "capture/finalize.h"
#include "capture/real_engine.h"
#include "core/child_process.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace velkar;
using namespace std::chrono_literals;

namespace {

constexpr int RATE = 48000;
constexpr int BEEP_FRAMES = RATE / 10;
constexpr std::size_t BLOCK_FRAMES = RATE / 1000;

// Plays silence into the sink in real time and a 1 kHz beep whenever asked.
class Beeper {
public:
    explicit Beeper(std::string const& sink)
    {
        SpawnOptions options;
        options.program = "pacat";
        options.args = { "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=10", "--device=" + sink };
        options.stdin_mode = Stdio::Pipe;
        auto player = ChildProcess::spawn(options);
        if (!player) {
            std::fprintf(stderr, "pacat: %s\n", player.error().text().c_str());
            std::exit(1);
        }
        m_player.emplace(std::move(*player));
        m_input = m_player->take_stdin();
        ::fcntl(m_input.get(), F_SETPIPE_SZ, 4096);
        m_feeder = std::thread([this] { feed(); });
    }
    ~Beeper()
    {
        m_stop = true;
        m_player->kill_and_reap();
        m_feeder.join();
    }
    /// The beep starts with the next block written.
    void beep() { m_pending = true; }

private:
    void feed()
    {
        // 1 ms blocks: a beep starts within a millisecond of being asked for.
        std::vector<float> block(BLOCK_FRAMES * 2);
        int beep_left = 0;
        std::uint64_t phase = 0;
        while (!m_stop) {
            if (m_pending.exchange(false))
                beep_left = BEEP_FRAMES;
            for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) {
                float value = 0;
                if (beep_left > 0) {
                    value = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(phase++) / RATE));
                    --beep_left;
                }
                block[2 * i] = block[2 * i + 1] = value;
            }
            auto const* bytes = reinterpret_cast<char const*>(block.data());
            std::size_t left = block.size() * sizeof(float);
            while (left > 0) {
                ssize_t n = ::write(m_input.get(), bytes, left);
                if (n <= 0)
                    return;
                bytes += n;
                left -= static_cast<std::size_t>(n);
            }
        }
    }

    std::optional<ChildProcess> m_player;
    UniqueFd m_input;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_pending { false };
    std::thread m_feeder;
};

// A borderless window over the recorded corner, black until it flashes.
class Flasher {
public:
    Flasher()
    {
        m_display = XOpenDisplay(nullptr);
        int screen = DefaultScreen(m_display);
        m_black = BlackPixel(m_display, screen);
        m_white = WhitePixel(m_display, screen);
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = m_black;
        m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, 640, 480, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
    }
    ~Flasher() { XCloseDisplay(m_display); }
    void paint(bool white)
    {
        XSetWindowBackground(m_display, m_window, white ? m_white : m_black);
        XClearWindow(m_display, m_window);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    Window m_window;
    unsigned long m_black;
    unsigned long m_white;
};

std::string capture_stdout(std::vector<std::string> args, std::string program = "ffmpeg")
{
    SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    auto run = run_and_capture(options, 120s, 64u << 20);
    return run && run->exit_code == 0 ? run->stdout_text : std::string();
}

double parse(std::string const& text) { return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr); }

struct Stats {
    double mean { 0 };
    double sd { 0 };
    double min { 0 };
    double max { 0 };
    double slope { 0 };    // ms of offset per s of recording
    double slope_se { 0 }; // its standard error
};

// Mean, sample standard deviation, extremes, and the least-squares slope of y over x with its standard error.
Stats describe(std::vector<double> const& x, std::vector<double> const& y)
{
    Stats s;
    auto const n = static_cast<double>(y.size());
    double mx = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        s.mean += y[i];
        mx += x[i];
    }
    s.mean /= n;
    mx /= n;
    double syy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        syy += (y[i] - s.mean) * (y[i] - s.mean);
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - s.mean);
    }
    s.sd = std::sqrt(syy / (n - 1));
    auto [low, high] = std::minmax_element(y.begin(), y.end());
    s.min = *low;
    s.max = *high;
    s.slope = sxy / sxx;
    double residual = syy - s.slope * sxy;
    s.slope_se = std::sqrt(std::max(0.0, residual) / (n - 2) / sxx);
    return s;
}

}

int main(int argc, char** argv)
{
    unsigned const seed = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : std::random_device {}();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> within(0.0, 0.4);
    test::Xvfb::shared();
    auto& pulse = test::PulseServer::shared();
    test::TempDir dir("velkar-av-sync");
    capture::test::RealEngine engine(dir.path());
    engine.settings.audio_offset_ms = settings::default_settings().audio_offset_ms;
    Flasher flasher;
    // Wake the idle sink before recording, or it holds the first writes back.
    auto wake = pulse.play_tone(test::PulseServer::SYSTEM_SINK, 200, 0.0f);
    wake.reset();
    Beeper beeper(test::PulseServer::SYSTEM_SINK);
    std::this_thread::sleep_for(2s);

    if (auto started = engine.start(); !started) {
        std::fprintf(stderr, "start: %s\n", app_error_text(started.error()).c_str());
        return 1;
    }
    for (int segment = 0; segment < 3; ++segment) {
        if (segment > 0) {
            std::this_thread::sleep_for(2s);
            if (!capture::resume_capture(*engine.service))
                return 1;
        }
        auto begin = std::chrono::steady_clock::now();
        for (int second = 1; second < 19; ++second) {
            double const at = second + 0.3 + within(random);
            std::this_thread::sleep_until(begin + std::chrono::duration<double>(at));
            beeper.beep();
            flasher.paint(true);
            std::this_thread::sleep_for(100ms);
            flasher.paint(false);
        }
        std::this_thread::sleep_until(begin + 20s);
        if (segment < 2 && !capture::pause_capture(*engine.service))
            return 1;
    }
    auto output = capture::stop_and_finalize(*engine.service);
    if (!output) {
        std::fprintf(stderr, "stop: %s\n", app_error_text(output.error()).c_str());
        return 1;
    }

    // Picture: mean brightness of every frame with its time.
    std::string movie = "movie=" + output->string() + ",signalstats";
    std::string frames = capture_stdout({ "-v", "error", "-f", "lavfi", movie, "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG",
                                            "-of", "csv=p=0" },
        "ffprobe");
    std::vector<double> flashes;
    bool bright = false;
    for (std::size_t pos = 0; pos < frames.size();) {
        auto end = frames.find('\n', pos);
        std::string line = frames.substr(pos, end - pos);
        pos = end == std::string::npos ? frames.size() : end + 1;
        auto comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        double time = parse(line.substr(0, comma));
        double luma = parse(line.substr(comma + 1));
        if (!bright && luma > 128)
            flashes.push_back(time);
        bright = luma > 64;
    }
    // Sound: the first sample of every beep, on the file's time line. A player places the sound by its
    // timestamps, so the decoded samples are laid on them too: a gap in the timestamps (where one
    // segment's sound ends a little before its picture) becomes silence instead of pulling the later
    // sound forward.
    std::string pcm = capture_stdout({ "-v", "error", "-i", output->string(), "-map", "0:a:0", "-af",
        "aresample=async=1:min_comp=0.001:min_hard_comp=0.001:first_pts=0", "-ac", "1", "-ar", "48000", "-f", "f32le", "-" });
    std::vector<double> beeps;
    std::size_t quiet = RATE;
    for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4) {
        float sample;
        std::memcpy(&sample, pcm.data() + i, 4);
        if (std::fabs(sample) > 0.1f) {
            if (quiet >= RATE * 3 / 10)
                beeps.push_back(static_cast<double>(i / 4) / RATE);
            quiet = 0;
        } else {
            ++quiet;
        }
    }

    std::vector<double> times;
    std::vector<double> offsets;
    for (double flash : flashes) {
        auto nearest = std::min_element(beeps.begin(), beeps.end(), [&](double a, double b) { return std::fabs(a - flash) < std::fabs(b - flash); });
        if (nearest != beeps.end() && std::fabs(*nearest - flash) < 0.3) {
            times.push_back(flash);
            offsets.push_back((*nearest - flash) * 1000.0);
        }
    }
    std::printf("seed %u: %zu flashes, %zu beeps, %zu pairs\n", seed, flashes.size(), beeps.size(), offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i)
        std::printf("  at %6.2f s  %+.1f ms\n", times[i], offsets[i]);
    if (offsets.size() < 40) {
        std::printf("too few events paired\n");
        return 1;
    }
    auto const s = describe(times, offsets);
    double const span = times.back() - times.front();
    std::printf("mean %+.1f ms, sd %.1f ms, min %+.1f ms, max %+.1f ms\n", s.mean, s.sd, s.min, s.max);
    std::printf("drift %+.3f ms/s, standard error %.3f ms/s (t = %+.2f; %+.1f ms over %.0f s)\n", s.slope, s.slope_se,
        s.slope_se > 0 ? s.slope / s.slope_se : 0.0, s.slope * span, span);
    bool const mean_ok = std::fabs(s.mean) <= 10.0;
    bool const sd_ok = s.sd <= 11.0;
    bool const drift_ok = std::fabs(s.slope) <= 2.0 * s.slope_se;
    std::printf("mean within ±10 ms: %s; sd at most 11 ms: %s; no drift (slope within 2 standard errors): %s\n", mean_ok ? "yes" : "NO",
        sd_ok ? "yes" : "NO", drift_ok ? "yes" : "NO");
    return mean_ok && sd_ok && drift_ok ? 0 : 2;
}
