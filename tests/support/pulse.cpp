/*
 * Runs a private PulseAudio daemon for the tests, plays sine tones into it and measures how loud a
 * source is. The constructor starts the daemon and returns once a pactl run succeeds; later pactl
 * runs reach it through the address kept in m_address. A tone pairs a pacat child with a thread
 * that feeds it samples, and play_tone holds its caller until peak_of_source hears the sound on
 * the sink's monitor. A child that cannot be spawned for the daemon or a tone ends the process,
 * while a failed pactl run comes back as an empty optional.
 */
#include "support/pulse.h"

#include "platform/audio.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::test {

namespace {

// abort never returns and runs no destructors, so code after a call to this can rely on the
// checked condition.
void die(std::string const& what)
{
    std::fprintf(stderr, "PulseServer: %s\n", what.c_str());
    std::abort();
}

}

PulseServer& PulseServer::shared()
{
    // A second thread that calls during construction waits for it to end, so callers get a server
    // that already answers.
    static PulseServer server;
    return server;
}

PulseServer::PulseServer()
{
    auto runtime = m_dir.path() / "run";
    auto home = m_dir.path() / "home";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(home);
    ::chmod(runtime.c_str(), 0700);
    // The same path goes into the module argument below and, with the unix: prefix, into
    // m_address; the two must stay equal or pactl looks for a socket nobody listens on.
    auto socket = m_dir.path() / "native";
    m_address = "unix:" + socket.string();

    SpawnOptions options;
    options.program = "pulseaudio";
    // With -n the default start-up script is skipped, so the modules named here are the ones
    // loaded at start. Their order matters: the virtual source takes the microphone sink's monitor
    // as its master, so that sink must exist first. --daemonize=no keeps the daemon as the direct
    // child whose pid the destructor signals.
    options.args = { "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=false",
        "--realtime=false", "--high-priority=false", "--log-target=stderr",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string(),
        std::string("--load=module-null-sink sink_name=") + SYSTEM_SINK
            + " rate=48000 channels=2 sink_properties=device.description=VLK_Sistema",
        std::string("--load=module-null-sink sink_name=") + MIC_SINK
            + " rate=48000 channels=2 sink_properties=device.description=VLK_MicSink",
        std::string("--load=module-virtual-source source_name=") + MIC_SOURCE + " master=" + MIC_SINK
            + ".monitor source_properties=device.description=VLK_Microfone" };
    // Its own runtime and home folders keep the daemon away from any other sound server on the machine.
    options.env = { { "XDG_RUNTIME_DIR", runtime.string() }, { "HOME", home.string() }, { "PULSE_RUNTIME_PATH", runtime.string() },
        { "XDG_CONFIG_HOME", (home / ".config").string() } };
    auto daemon = ChildProcess::spawn(options);
    if (!daemon)
        die("pulseaudio could not be started: " + daemon.error().text());
    m_daemon.emplace(std::move(*daemon));
    ::setenv("PULSE_SERVER", m_address.c_str(), 1);

    // The deadline is looked at after a failed pactl run, which has its own limit of 10 seconds,
    // so the wait can outlast 15 seconds. A daemon that exits early ends it sooner.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!pactl({ "info" })) {
        if (m_daemon->try_wait() || std::chrono::steady_clock::now() > deadline)
            die("pulseaudio did not come up");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PulseServer::~PulseServer()
{
    if (m_daemon) {
        ::kill(m_daemon->pid(), SIGTERM);
        // SIGTERM lets the daemon shut down by itself; after 5 seconds it is killed.
        if (!m_daemon->wait_for(std::chrono::seconds(5)))
            m_daemon->kill_and_reap();
    }
}

std::optional<std::string> PulseServer::pactl(std::vector<std::string> const& args) const
{
    SpawnOptions options;
    options.program = "pactl";
    options.args = args;
    options.env = { { "PULSE_SERVER", m_address } };
    auto run = run_and_capture(options, std::chrono::seconds(10));
    // An empty string is still a success: unload_module tests for a value, not for text.
    if (!run || run->exit_code != 0)
        return std::nullopt;
    return run->stdout_text;
}

std::optional<std::string> PulseServer::load_null_sink(std::string const& name, std::string const& description) const
{
    auto index = pactl({ "load-module", "module-null-sink", "sink_name=" + name, "rate=48000", "channels=2",
        "sink_properties=device.description=" + description });
    if (!index)
        return std::nullopt;
    // pactl ends the index with a newline; "23\n" becomes "23", which can be handed back as an
    // argument to unload_module.
    while (!index->empty() && std::isspace(static_cast<unsigned char>(index->back())))
        index->pop_back();
    return index;
}

bool PulseServer::unload_module(std::string const& index) const { return pactl({ "unload-module", index }).has_value(); }

PulseServer::Tone::Tone(std::string sink, double frequency, float amplitude)
{
    SpawnOptions options;
    options.program = "pacat";
    // Format, rate and channel count must agree with what the feeder writes: interleaved stereo
    // floats computed for 48000 frames per second.
    options.args = { "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=30",
        "--device=" + sink };
    options.stdin_mode = Stdio::Pipe;
    auto player = ChildProcess::spawn(options);
    if (!player)
        die("pacat could not be started: " + player.error().text());
    m_player.emplace(std::move(*player));
    // The pipe's write end is taken on the constructing thread and moved into the lambda, so the
    // feeder never touches m_player.
    m_feeder = std::thread([this, input = m_player->take_stdin(), frequency, amplitude] {
        // pacat reads only as fast as it plays, so writing blocks and paces this loop.
        std::vector<float> block(480 * 2);
        // Counts on across blocks, so the sine has no jump where one block of 480 frames (10 ms)
        // meets the next. At 1000 Hz a period is 48 frames, and frame 12 gives the full amplitude.
        std::uint64_t frame = 0;
        while (!m_stop.load()) {
            for (std::size_t i = 0; i < 480; ++i, ++frame) {
                float value = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(frame) / 48000.0));
                block[2 * i] = value;
                block[2 * i + 1] = value;
            }
            auto const* bytes = reinterpret_cast<char const*>(block.data());
            std::size_t left = block.size() * sizeof(float);
            // A write may take part of the 3840 bytes, so the rest is offered again; an error, as
            // when pacat is gone, ends the thread.
            while (left > 0) {
                ssize_t n = ::write(input.get(), bytes, left);
                if (n <= 0)
                    return;
                bytes += n;
                left -= static_cast<std::size_t>(n);
            }
        }
    });
}

PulseServer::Tone::~Tone()
{
    // The flag is read between blocks, so it cannot end a blocked write by itself. It is set
    // before the kill, and the join comes last because the thread reads m_stop until it returns.
    m_stop.store(true);
    // Killing the player unblocks a feeder waiting in write (EPIPE; SIGPIPE is ignored by the spawner).
    m_player->kill_and_reap();
    m_feeder.join();
}

std::unique_ptr<PulseServer::Tone> PulseServer::play_tone(std::string const& sink, double frequency, float amplitude) const
{
    auto tone = std::make_unique<Tone>(sink, frequency, amplitude);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each probe records 0.2 seconds. A tone of amplitude 0.5 passes at a peak of 0.25, and a
    // source that cannot be opened yet counts as 0 and is tried again.
    while (peak_of_source(sink + ".monitor", 0.2) < amplitude * 0.5f) {
        if (std::chrono::steady_clock::now() > deadline)
            die("the tone never reached " + sink);
    }
    return tone;
}

// Returns 0 for silence and also when neither way of opening the source works.
float peak_of_source(std::string const& source, double seconds)
{
    // The monitor is captured as a "capture" device by name; a render id would go through its sink.
    auto stream = platform::open_audio_stream(platform::AudioFlow::Capture, source);
    if (!stream) {
        // Monitors are no microphones for the program; read them through their sink instead.
        std::string sink = source.size() > 8 && source.ends_with(".monitor") ? source.substr(0, source.size() - 8) : source;
        // By now "vlk_sink.monitor" has lost its 8 last characters and names the sink "vlk_sink";
        // other names are tried unchanged.
        stream = platform::open_audio_stream(platform::AudioFlow::Render, sink);
        if (!stream)
            return 0;
    }
    std::vector<std::uint8_t> bytes;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (!(*stream)->read_available(bytes, std::chrono::milliseconds(20)))
            break;
    }
    // The buffer is read as 32-bit floats; the division leaves out a tail shorter than one sample,
    // and fabs makes negative half-waves count too.
    float peak = 0;
    auto const* samples = reinterpret_cast<float const*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size() / 4; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

}
