// Capture cost against the bare tools, in one run on a private Xvfb and PulseAudio:
//   1. CPU while recording a 1280x720@30 region with system sound, the real program against the bare tools doing
//      the same work. The program is the build's program with its page driver (tests/page_driver): GTK, WebKit
//      and its pages, started every round from the top of the "Gravar tela" screen as it opens, which shows the
//      live preview all along (the level meters are below it, out of view at the window's size); its CPU is
//      that of its whole process tree (the program, the web processes, its FFmpeg). The bare side is FFmpeg with
//      the very arguments the program's FFmpeg was given (read from /proc; the preview goes to /dev/null) and
//      parec recording the same sound at the program's 20 ms latency. The picture under the region moves
//      (testsrc2 in ffplay) and the sink carries a tone under noise, both played by processes counted on neither
//      side; the X and sound servers' own CPU is shown apart for each side. Every round measures both sides over
//      the same window once, the order turned every round. Target ratio at most 1.15, with the pages showing the
//      preview and the control bar open; the program's side is also printed per process, and what the start of
//      a recording costs (the control bar's page is made anew for each).
//   2. Time from the click on "Iniciar gravação" to the first preview image shown in the page.
//   3. In the engine alone (real FFmpeg, a recorder that records nothing): the wall time lost between the last
//      frame of a segment and the first of the next across a pause/resume, besides the pause itself; target under
//      0.5 s. Both ends are read from the packet times of the segment files, which count from each segment's
//      wall-clock time base.
// Usage: bench_capture_cpu [seconds per window, default 20 [rounds, default 5]]

#include "capture/engine_fakes.h"
#include "capture/service.h"
#include "core/child_process.h"
#include "core/fatal.h"
#include "support/packet_span.h"
#include "support/page_driver.h"
#include "support/proc_cpu.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace velkar;
using namespace velkar::capture;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto WARM_UP = 3s;
constexpr int REGION_X = 640;
constexpr int REGION_Y = 360;

// Remembers each time base handed out, so segment timestamps can be put back on the wall clock.
class RecordingClock final : public Clock {
public:
    std::chrono::nanoseconds clock_elapsed() const override { return m_inner.clock_elapsed(); }
    std::uint64_t wall_clock_micros() const override
    {
        auto value = m_inner.wall_clock_micros();
        bases.push_back(value);
        return value;
    }
    std::tm local_now() const override { return m_inner.local_now(); }
    mutable std::vector<std::uint64_t> bases;

private:
    SystemClock m_inner;
};

struct Engine {
    explicit Engine(bool with_audio)
    {
        settings.output_dir = dir.path().string();
        settings.record_system_audio = with_audio;
        settings.record_mic = false;
        *MUST(service.encoders.lock()) = { { "libx264", "CPU", settings::Codec::H264, true, true } };
        service.encoders_ready.store(true);
    }
    velkar::test::TempDir dir;
    std::shared_ptr<PreviewSlot> slot = std::make_shared<PreviewSlot>();
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    std::shared_ptr<ChildFfmpegRunner> runner = std::make_shared<ChildFfmpegRunner>("ffmpeg", slot);
    CaptureService service { "ffmpeg", slot,
        CaptureParts { runner, std::make_shared<capture::test::FakeAudioRecorder>(),
            std::make_shared<capture::test::FakeSegmentMuxer>(), clock, std::make_shared<ChildCommandRunner>() } };
    settings::Settings settings = settings::default_settings();
};

std::vector<MonitorInfo> const SCREEN { { 0, "screen", 0, 0, 1920, 1080, 1.0 } };
RecordingRequest const REQUEST { RegionSourceRequest { 0, 0, 0, 1280, 720 }, 30, settings::Codec::H264,
    settings::Quality::Medium, true };


double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The X and sound servers this process started: both sides make them work, neither owns them.
double servers_cpu()
{
    double total = 0;
    for (pid_t pid : velkar::test::descendants(::getpid())) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(in, name);
        if (name == "Xvfb" || name == "pulseaudio")
            total += velkar::test::process_cpu_seconds(pid);
    }
    return total;
}

std::vector<std::string> command_line(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// The program's capture child: the FFmpeg below it that grabs the screen.
std::optional<pid_t> capture_child(pid_t program)
{
    for (pid_t pid : velkar::test::descendants(program)) {
        auto args = command_line(pid);
        if (!args.empty() && std::filesystem::path(args[0]).filename() == "ffmpeg"
            && std::find(args.begin(), args.end(), "x11grab") != args.end())
            return pid;
    }
    return std::nullopt;
}

struct Window {
    double seconds { 0 };
    double side { 0 }; ///< CPU seconds of the side's own processes
    double servers { 0 };
};

std::string comm_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::vector<pid_t> web_processes(pid_t root)
{
    std::vector<pid_t> found;
    for (pid_t pid : velkar::test::descendants(root))
        if (comm_of(pid) == "WebKitWebProces")
            found.push_back(pid);
    return found;
}

// Seconds since `pid` started, from its start time in /proc/<pid>/stat and the system's uptime.
double age_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field;)
        ++i;
    double ticks = 0;
    fields >> ticks;
    std::ifstream up("/proc/uptime");
    double uptime = 0;
    up >> uptime;
    return uptime - ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds so far of each process of the tree, by role: the web processes apart, the main window's (there
// before the recording started; the control bar's page runs in it too when the windows share one process) and
// those made for the recording (the control bar's, when it gets one of its own).
std::map<std::string, double> tree_by_role(pid_t root, std::set<pid_t> const& web_before)
{
    std::map<std::string, double> by_role;
    std::vector<pid_t> pids = velkar::test::descendants(root);
    pids.push_back(root);
    for (pid_t pid : pids) {
        std::string name = comm_of(pid);
        if (pid == root)
            name = "UI process";
        else if (name == "WebKitWebProces")
            name = web_before.contains(pid) ? "web (main window's process)" : "web (control bar's own process)";
        else if (name == "WebKitNetworkPr")
            name = "web (network)";
        by_role[name] += velkar::test::process_cpu_seconds(pid);
    }
    return by_role;
}

// CPU of `side_cpu` and of the servers over `length`, after the warm-up.
template <typename SideCpu> Window measure(std::chrono::seconds length, SideCpu&& side_cpu)
{
    std::this_thread::sleep_for(WARM_UP);
    Window window;
    double const side_before = side_cpu();
    double const servers_before = servers_cpu();
    auto const started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(length);
    window.side = side_cpu() - side_before;
    window.servers = servers_cpu() - servers_before;
    window.seconds = seconds_since(started);
    return window;
}

Json page(velkar::test::DrivenProgram& program, std::string const& script, std::chrono::seconds timeout = 120s)
{
    auto result = program.run(script, timeout);
    if (!result.ok) {
        std::fprintf(stderr, "the page failed: %s\n--- log ---\n%s\n", result.error.c_str(), program.log_text().c_str());
        std::exit(1);
    }
    return result.value;
}

constexpr char const* START = R"JS(
await go('Gravar tela', 'Gravar tela');
// Every round from the top of the screen, as it opens: the last round's "Salvo em" was brought into sight at its
// foot, which would leave the preview out of view and the level meters in it.
document.querySelector('main').scrollTop = 0;
await until('os monitores', () => field('Monitor')?.options.length > 0);
await choose('Região');
setField(field('X'), 'REGION_X');
setField(field('Y'), 'REGION_Y');
setField(field('Largura'), '1280');
setField(field('Altura'), '720');
const clicked = performance.now();
await click('button', 'Iniciar gravação');
await until('a gravação começar', () => byText('span', 'REC') || document.querySelector('[role=alert]'), 60000);
const alert = document.querySelector('[role=alert]');
if (alert) throw new Error('a gravação não começou: ' + alert.textContent);
const img = await until('a pré-visualização', () => {
  const i = document.querySelector('img[alt="Pré-visualização da gravação"]');
  return i && !i.hidden && i.complete && i.naturalWidth > 0 ? i : null;
}, 30000);
const shown = performance.now() - clicked;
const seen = img.src;
await until('uma nova imagem', () => document.querySelector('img[alt="Pré-visualização da gravação"]').src !== seen, 5000);
return shown / 1000;
)JS";

constexpr char const* STOP = R"JS(
const saved = () => norm(all('p').find((e) => norm(e.textContent).startsWith('Salvo em '))?.textContent) || null;
const before = saved();
const still = document.querySelector('img[alt="Pré-visualização da gravação"]');
if (!still || still.hidden) throw new Error('a pré-visualização sumiu durante a medida');
if (still.getBoundingClientRect().bottom > innerHeight) throw new Error('a pré-visualização saiu da vista durante a medida');
await click('button', 'Finalizar');
await until('o arquivo', () => saved() && saved() !== before, 120000);
await until('o estado parado', () => !byText('span', 'REC') && byText('button', 'Iniciar gravação') && !byText('button', 'Iniciar gravação').disabled, 30000);
return true;
)JS";

struct Round {
    Window program;
    Window bare;
    double first_image { 0 };
    std::map<std::string, double> breakdown; ///< the program's side by process role, CPU seconds
    double start_cpu { 0 }; ///< the whole tree's CPU seconds from the click to the window's start
    double start_seconds { 0 }; ///< and the wall time of that
    std::optional<double> bar_start_cpu; ///< the control bar's web process, CPU seconds until the window
    double bar_age { 0 }; ///< and its age then
    double web_start_cpu { 0 }; ///< every web process's CPU seconds from the click to the window's start
};


// What the web processes used at a recording's start beyond what they use while it runs.
double web_start_extra(Round const& round)
{
    double web = 0;
    for (auto const& [name, cpu] : round.breakdown)
        if (name.starts_with("web (") && name != "web (network)")
            web += cpu;
    return round.web_start_cpu - web / round.program.seconds * round.start_seconds;
}
}

int main(int argc, char** argv)
{
    std::chrono::seconds const length(argc > 1 ? std::max(1, std::atoi(argv[1])) : 20);
    int const rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    start_child_spawner();
    velkar::test::Xvfb::shared();
    auto& pulse = velkar::test::PulseServer::shared();
    velkar::test::TempDir home("velkar-bench-capture");
    auto const recordings = home / "gravações";
    velkar::test::TempDir bare_dir("velkar-bench-bare");

    velkar::test::DrivenProgram program(home.path());
    program.set_env("VLK_FFMPEG", "/usr/bin/ffmpeg");
    program.set_env("PULSE_SERVER", pulse.address());
    if (!program.start()) {
        std::fprintf(stderr, "the program did not start: %s\n", program.failure().c_str());
        return 1;
    }
    page(program, "await window.__velkar.invoke('update_settings', { patch: { outputDir: " + Json(recordings.string()).dump()
            + ", recordSystemAudio: true, systemDeviceId: " + Json(velkar::test::PulseServer::SYSTEM_SINK).dump()
            + ", recordMic: false, defaultFps: 30, defaultQuality: 'medium', defaultCodec: 'h264' } });\n"
              "await go('Início', 'Início');\n"
              "await until('os encoders', () => { const v = norm(byText('dt', 'Encoders')?.nextElementSibling?.textContent);"
              " return v && v !== 'Verificando…' ? v : null; }, 90000);\n"
              "return true;");

    // Played by processes of their own, on top of the program's window: counted on neither side.
    SpawnOptions player;
    player.program = "ffplay";
    player.args = { "-hide_banner", "-loglevel", "error", "-nostats", "-an", "-noborder", "-left", std::to_string(REGION_X), "-top",
        std::to_string(REGION_Y), "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30" };
    player.env = { { "SDL_VIDEODRIVER", "x11" } };
    auto picture = MUST(ChildProcess::spawn(player));
    SpawnOptions sound;
    sound.program = "ffmpeg";
    sound.args = { "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-f", "lavfi",
        "-i", "anoisesrc=sample_rate=48000:amplitude=0.1", "-filter_complex",
        "[0:a]volume=0.4[t];[t][1:a]amix=inputs=2:normalize=0,aformat=sample_fmts=flt:channel_layouts=stereo", "-f", "pulse",
        "-device", velkar::test::PulseServer::SYSTEM_SINK, "velkar-bench" };
    auto signal = MUST(ChildProcess::spawn(sound));
    std::this_thread::sleep_for(1s);

    std::string start_script = START;
    for (auto [name, value] : { std::pair { "REGION_X", REGION_X }, std::pair { "REGION_Y", REGION_Y } })
        start_script.replace(start_script.find(name), std::string(name).size(), std::to_string(value));

    std::vector<std::string> bare_args;
    auto run_program = [&](Round& round) {
        auto const web = web_processes(program.pid());
        std::set<pid_t> const web_before(web.begin(), web.end());
        double const tree_at_click = velkar::test::tree_cpu_seconds(program.pid());
        auto const web_cpu = [&] {
            double total = 0;
            for (pid_t pid : web_processes(program.pid()))
                total += velkar::test::process_cpu_seconds(pid);
            return total;
        };
        double const web_at_click = web_cpu();
        auto const clicked = std::chrono::steady_clock::now();
        round.first_image = page(program, start_script).get<double>();
        auto child = capture_child(program.pid());
        if (!child) {
            std::fprintf(stderr, "no capture FFmpeg below the program\n");
            std::exit(1);
        }
        if (bare_args.empty()) {
            bare_args = command_line(*child);
            bare_args.erase(bare_args.begin());
            for (auto& arg : bare_args) {
                if (arg.ends_with(".mkv"))
                    arg = (bare_dir / "bare.mkv").string();
            }
        }
        std::map<std::string, double> before;
        round.program = measure(length, [&] {
            auto now = tree_by_role(program.pid(), web_before);
            if (before.empty()) {
                before = now;
                round.start_seconds = seconds_since(clicked);
                for (auto const& [name, cpu] : now)
                    round.start_cpu += cpu;
                round.start_cpu -= tree_at_click;
                round.web_start_cpu = web_cpu() - web_at_click;
                for (pid_t pid : web_processes(program.pid())) {
                    if (web_before.contains(pid))
                        continue;
                    round.bar_start_cpu = round.bar_start_cpu.value_or(0) + velkar::test::process_cpu_seconds(pid);
                    round.bar_age = std::max(round.bar_age, age_seconds(pid));
                }
            } else {
                for (auto const& [name, cpu] : now)
                    round.breakdown[name] = cpu - before[name];
            }
            double total = 0;
            for (auto const& [name, cpu] : now)
                total += cpu;
            return total;
        });
        page(program, STOP);
    };
    auto run_bare = [&](Round& round) {
        SpawnOptions capture;
        capture.program = "ffmpeg";
        capture.args = bare_args;
        capture.stdin_mode = Stdio::Pipe;
        auto ffmpeg = MUST(ChildProcess::spawn(capture));
        UniqueFd quit = ffmpeg.take_stdin();
        SpawnOptions recorder;
        recorder.program = "parec";
        recorder.args = { "--device=" + std::string(velkar::test::PulseServer::SYSTEM_SINK) + ".monitor", "--format=float32le", "--rate=48000",
            "--channels=2", "--latency-msec=20", "--file-format=wav", (bare_dir / "bare.wav").string() };
        auto parec = MUST(ChildProcess::spawn(recorder));
        round.bare = measure(length, [&] {
            return velkar::test::process_cpu_seconds(ffmpeg.pid()) + velkar::test::process_cpu_seconds(parec.pid());
        });
        (void)!::write(quit.get(), "q", 1);
        ::kill(parec.pid(), SIGINT);
        if (!ffmpeg.wait_for(20s))
            ffmpeg.kill_and_reap();
        if (!parec.wait_for(5s))
            parec.kill_and_reap();
    };

    std::vector<Round> measured;
    for (int i = 0; i < rounds; ++i) {
        Round round;
        // The first round has to start with the program: the bare side runs the arguments its FFmpeg was given.
        if (i % 2 == 0) {
            run_program(round);
            run_bare(round);
        } else {
            run_bare(round);
            run_program(round);
        }
        auto share = [](Window const& w, double cpu) { return cpu / w.seconds; };
        std::printf("round %d (%s first): program %.3f cores (+ servers %.3f), bare %.3f cores (+ servers %.3f), ratio %.3f, with the "
                    "servers %.3f; first preview image in the page %.3f s\n",
            i + 1, i % 2 == 0 ? "program" : "bare", share(round.program, round.program.side), share(round.program, round.program.servers),
            share(round.bare, round.bare.side), share(round.bare, round.bare.servers),
            share(round.program, round.program.side) / share(round.bare, round.bare.side),
            share(round.program, round.program.side + round.program.servers) / share(round.bare, round.bare.side + round.bare.servers),
            round.first_image);
        std::printf("  program's side by process, cores:");
        for (auto const& [name, cpu] : round.breakdown)
            std::printf(" %s %.3f;", name.c_str(), cpu / round.program.seconds);
        std::printf("\n  start of the recording: the whole tree used %.3f CPU s from the click to the window (%.1f s later), the "
                    "web processes %.3f (%.3f above their rate in the window)",
            round.start_cpu, round.start_seconds, round.web_start_cpu, web_start_extra(round));
        if (round.bar_start_cpu)
            std::printf("; the control bar's own web process %.3f CPU s in its first %.1f s\n", *round.bar_start_cpu, round.bar_age);
        else
            std::printf("; the control bar has no web process of its own\n");
        std::fflush(stdout);
        measured.push_back(round);
    }
    signal.kill_and_reap();
    picture.kill_and_reap();
    program.stop();

    std::vector<double> ours, bare, ratios, ratios_with_servers, firsts;
    for (auto const& r : measured) {
        double const program_share = r.program.side / r.program.seconds;
        double const bare_share = r.bare.side / r.bare.seconds;
        ours.push_back(program_share);
        bare.push_back(bare_share);
        ratios.push_back(program_share / bare_share);
        ratios_with_servers.push_back(((r.program.side + r.program.servers) / r.program.seconds) / ((r.bare.side + r.bare.servers) / r.bare.seconds));
        firsts.push_back(r.first_image);
    }
    auto spread = [](std::vector<double> const& v) {
        return fmt::format("{:.3f}-{:.3f}", *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    std::printf("\ncapture of 1280x720@30 with system sound, %d rounds of %lld s (medians, spread):\n", rounds,
        static_cast<long long>(length.count()));
    std::printf("  program (GTK, WebKit, pages with the preview, FFmpeg) %.3f cores (%s), bare FFmpeg + parec %.3f cores (%s)\n",
        median(ours), spread(ours).c_str(), median(bare), spread(bare).c_str());
    std::printf("  ratio %.3f (%s), target <= 1.15; with the X and sound servers %.3f (%s)\n", median(ratios), spread(ratios).c_str(),
        median(ratios_with_servers), spread(ratios_with_servers).c_str());
    std::printf("  click to the first preview image in the page %.3f s (%s)\n", median(firsts), spread(firsts).c_str());
    std::map<std::string, std::vector<double>> roles;
    std::vector<double> starts, web_starts, bar_starts;
    for (auto const& r : measured) {
        for (auto const& [name, cpu] : r.breakdown)
            roles[name].push_back(cpu / r.program.seconds);
        starts.push_back(r.start_cpu);
        web_starts.push_back(web_start_extra(r));
        if (r.bar_start_cpu)
            bar_starts.push_back(*r.bar_start_cpu);
    }
    std::printf("  program's side by process, cores:");
    for (auto const& [name, values] : roles)
        std::printf(" %s %.3f (%s);", name.c_str(), median(values), spread(values).c_str());
    std::printf("\n  start of a recording, from the click to the window: whole tree %.3f CPU s (%s), web processes above their rate in "
                "the window %.3f CPU s (%s)",
        median(starts), spread(starts).c_str(), median(web_starts), spread(web_starts).c_str());
    if (!bar_starts.empty())
        std::printf("; the control bar's own web process %.3f CPU s (%s)", median(bar_starts), spread(bar_starts).c_str());
    std::printf("\n");

    // 3. Across a pause and a resume, in the engine alone.
    // With audio on (a recorder that records nothing), segment timestamps count from each segment's
    // wall-clock time base, so both ends of the pause can be read back from the files.
    std::vector<double> firsts_engine;
    double overrun = 0; // the first segment's last frame after the pause was asked for
    double resume_gap = 0; // the second segment's first frame after the resume was asked for
    {
        Engine engine(true);
        auto t = std::chrono::steady_clock::now();
        MUST(start_capture(engine.service, engine.settings, REQUEST, SCREEN));
        firsts_engine.push_back(seconds_since(t));
        std::this_thread::sleep_for(2s);
        auto const pause_called = std::chrono::system_clock::now();
        MUST(pause_capture(engine.service));
        std::this_thread::sleep_for(1s);
        auto const resume_called = std::chrono::system_clock::now();
        t = std::chrono::steady_clock::now();
        MUST(resume_capture(engine.service));
        firsts_engine.push_back(seconds_since(t));
        std::this_thread::sleep_for(2s);
        MUST(pause_capture(engine.service));
        auto const plan = *MUST(engine.service.session.lock())->plan;
        auto const wall = [](std::chrono::system_clock::time_point at) {
            return std::chrono::duration<double>(at.time_since_epoch()).count();
        };
        auto const [first1, end1] = velkar::test::first_and_end(plan.session_dir / "seg_0001.mkv");
        auto const [first2, end2] = velkar::test::first_and_end(plan.session_dir / "seg_0002.mkv");
        (void)first1;
        (void)end2;
        overrun = double(engine.clock->bases.at(0)) / 1e6 + end1 - wall(pause_called);
        resume_gap = double(engine.clock->bases.at(1)) / 1e6 + first2 - wall(resume_called);
    }

    for (std::size_t i = 0; i < firsts_engine.size(); ++i)
        std::printf("  engine: %s to first image (audio on): %.3f s\n", i == 0 ? "start" : "resume", firsts_engine[i]);
    std::printf("  pause: last frame %.3f s after the pause was asked for\n", overrun);
    std::printf("  resume: first frame %.3f s after the resume was asked for\n", resume_gap);
    // Screen time the user wanted and no segment holds: what the resume misses, plus the end of the
    // first segment when it stopped before the pause was asked for. Frames kept past the pause
    // are extra, not counted against what is missed.
    std::printf("  wall time lost across pause/resume besides the pause: %.3f s (target < 0.5 s)\n",
        std::max(0.0, resume_gap) + std::max(0.0, -overrun));
    return 0;
}
