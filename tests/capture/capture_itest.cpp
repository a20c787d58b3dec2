// Real captures: FFmpeg's x11grab on the test's private Xvfb, with windows made by a helper process.

#include "capture/service.h"
#include "commands/shell_commands.h"
#include "core/child_process.h"
#include "core/fatal.h"
#include "core/json_read.h"
#include "editor/quality.h"
#include "platform/monitors.h"
#include "platform/window_list.h"

#include "capture/engine_fakes.h"
#include "capture/real_engine.h"
#include "support/media_clips.h"
#include "support/packet_span.h"
#include "support/child_output.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>
#include <xcb/xcb.h>

namespace velkar::capture {
namespace {

using namespace std::chrono_literals;

// Helper mode: VLK_TEST_WINDOWS="title:WxH:type;..." makes one window per entry (type "normal",
// "utility" or "override"), prints their ids on one line and waits to be killed.
[[maybe_unused]] int const window_helper = [] {
    char const* layout = std::getenv("VLK_TEST_WINDOWS");
    if (!layout)
        return 0;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        std::_Exit(2);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto atom = [&](char const* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    };
    std::string line;
    std::string_view rest(layout);
    std::int16_t x = 20;
    while (!rest.empty()) {
        auto entry = rest.substr(0, rest.find(';'));
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        auto title = std::string(entry.substr(0, entry.find(':')));
        entry.remove_prefix(title.size() + 1);
        unsigned w = 0, h = 0;
        auto [p, e] = std::from_chars(entry.data(), entry.data() + entry.size(), w);
        std::from_chars(p + 1, entry.data() + entry.size(), h);
        std::string type(entry.substr(entry.rfind(':') + 1));
        xcb_window_t window = xcb_generate_id(c);
        std::uint32_t values[] = { screen->white_pixel, type == "override" ? 1u : 0u };
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, x, 40, static_cast<std::uint16_t>(w),
            static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
            XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        x = static_cast<std::int16_t>(x + w + 20);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
            static_cast<std::uint32_t>(title.size()), title.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
            static_cast<std::uint32_t>(title.size()), title.data());
        std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (type == "hidden") {
            xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &hidden);
        }
        if (type == "desk1" || type == "sticky") {
            std::uint32_t desktop = type == "desk1" ? 1u : 0xFFFFFFFFu;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &desktop);
        }
        if (type == "utility") {
            xcb_atom_t utility = atom("_NET_WM_WINDOW_TYPE_UTILITY");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &utility);
        }
        xcb_map_window(c, window);
        line += fmt::format("{} ", window);
    }
    if (std::getenv("VLK_TEST_WM")) {
        // Play the window manager's part: publish the client list (all but an "unlisted" window).
        std::vector<xcb_window_t> clients;
        for (std::size_t at = 0; at < line.size();) {
            xcb_window_t id = 0;
            auto [p, e] = std::from_chars(line.data() + at, line.data() + line.size(), id);
            if (e != std::errc())
                break;
            clients.push_back(id);
            at = static_cast<std::size_t>(p - line.data()) + 1;
        }
        if (std::string_view(layout).ends_with(":unlisted"))
            clients.pop_back();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
            static_cast<std::uint32_t>(clients.size()), clients.data());
        std::uint32_t current = 0;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &current);
    }
    xcb_flush(c);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    for (;;) {
        xcb_generic_event_t* event = xcb_wait_for_event(c);
        if (!event)
            std::_Exit(0);
        std::free(event);
    }
}();

// Runs this binary as the window helper; its windows live until it is destroyed.
struct WindowMaker {
    explicit WindowMaker(std::string const& layout, bool as_window_manager = false)
    {
        SpawnOptions options;
        options.program = std::filesystem::read_symlink("/proc/self/exe");
        options.stdout_mode = Stdio::Pipe;
        options.env = { { "VLK_TEST_WINDOWS", layout }, { "DISPLAY", velkar::test::Xvfb::shared().display() } };
        if (as_window_manager)
            options.env.emplace_back("VLK_TEST_WM", "1");
        process.emplace(MUST(ChildProcess::spawn(options)));
        UniqueFd out = process->take_stdout();
        std::string text = velkar::test::read_first_line(out);
        for (std::size_t at = 0; at < text.size();) {
            std::uint64_t id = 0;
            auto [p, e] = std::from_chars(text.data() + at, text.data() + text.size(), id);
            if (e != std::errc())
                break;
            ids.push_back(id);
            at = static_cast<std::size_t>(p - text.data()) + 1;
        }
        // Give the server a moment to map them.
        std::this_thread::sleep_for(200ms);
    }
    std::optional<ChildProcess> process;
    std::vector<std::uint64_t> ids;
};

TEST(Monitors, XRandRListsTheScreen)
{
    velkar::test::Xvfb::shared();
    auto monitors = platform::list_monitors();
    ASSERT_TRUE(monitors.has_value()) << app_error_text(monitors.error());
    ASSERT_EQ(monitors->size(), 1u);
    auto const& m = monitors->front();
    EXPECT_EQ(m.index, 0u);
    EXPECT_FALSE(m.name.empty());
    EXPECT_EQ(std::tie(m.x, m.y, m.width, m.height), std::make_tuple(0, 0, 1920u, 1080u));
    EXPECT_DOUBLE_EQ(m.scale, 1.0);

    // Callable from any thread, each call on its own connection.
    std::vector<std::thread> threads;
    std::atomic<int> ok { 0 };
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { ok += platform::list_monitors().has_value(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 4);
}

TEST(Monitors, NoDisplayIsAnError)
{
    std::string const saved = velkar::test::Xvfb::shared().display();
    ::setenv("DISPLAY", ":65000", 1);
    auto monitors = platform::list_monitors();
    ::setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(monitors.has_value());
    EXPECT_TRUE(app_error_text(monitors.error()).starts_with("Não foi possível listar monitores: ")) << app_error_text(monitors.error());
}

TEST(WindowList, WithoutWindowManagerFromTheRootsChildren)
{
    velkar::test::Xvfb::shared();
    WindowMaker maker("Janela A:300:200:normal;Ferramenta:300:200:utility;Menu:300:200:override;Estreita:99:200:normal");
    ASSERT_EQ(maker.ids.size(), 4u);
    auto windows = platform::list_windows();
    auto find = [&](std::uint64_t id) {
        auto it = std::find_if(windows.begin(), windows.end(), [&](auto const& w) { return w.hwnd == id; });
        return it == windows.end() ? std::optional<platform::WindowEntry>() : *it;
    };
    auto a = find(maker.ids[0]);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->title, "Janela A");
    EXPECT_EQ(a->pid, static_cast<std::uint32_t>(maker.process->pid()));
    EXPECT_EQ(std::tie(a->width, a->height), std::make_tuple(300, 200));
    EXPECT_TRUE(a->visible);
    EXPECT_FALSE(a->cloaked);
    EXPECT_FALSE(a->tool_window);
    EXPECT_TRUE(find(maker.ids[1])->tool_window);
    EXPECT_TRUE(find(maker.ids[2])->tool_window);

    // Where each shows on the screen, for the warning about our own windows over a recorded one.
    EXPECT_EQ(platform::window_rect(maker.ids[0]), (platform::WindowRect { 20, 40, 300, 200 }));
    EXPECT_EQ(platform::window_rect(maker.ids[1]), (platform::WindowRect { 340, 40, 300, 200 }));
    EXPECT_EQ(platform::window_rect(0), std::nullopt);
    EXPECT_EQ(platform::window_rect(0x7ffffff0), std::nullopt) << "a window that does not exist";

    std::vector<std::string> listed;
    for (auto const& window : windows) {
        if (commands::is_capturable_window(window, static_cast<std::uint32_t>(::getpid())))
            listed.push_back(window.title);
    }
    EXPECT_EQ(listed, (std::vector<std::string> { "Janela A" }));
    // Windows of this program are never offered.
    EXPECT_FALSE(commands::is_capturable_window(*a, static_cast<std::uint32_t>(maker.process->pid())));
}

TEST(WindowList, WithAWindowManagerFromItsClientList)
{
    WindowMaker maker("Visível:300:200:normal;Oculta:300:200:hidden;Outra mesa:300:200:desk1;Todas:300:200:sticky;"
                      "Fora da lista:300:200:unlisted",
        true);
    ASSERT_EQ(maker.ids.size(), 5u);
    auto windows = platform::list_windows();
    std::vector<std::pair<std::string, bool>> seen;
    for (auto const& window : windows)
        seen.emplace_back(window.title, window.cloaked);
    EXPECT_EQ(seen,
        (std::vector<std::pair<std::string, bool>> {
            { "Visível", false }, { "Oculta", true }, { "Outra mesa", true }, { "Todas", false } }));
}

struct Probe {
    std::string codec;
    int width { 0 };
    int height { 0 };
    std::string rate;
    int frames { 0 };
    double duration { 0 };
};

Probe probe(std::filesystem::path const& video)
{
    SpawnOptions options;
    options.program = "ffprobe";
    options.args = { "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
        "stream=codec_name,width,height,r_frame_rate,nb_read_frames:format=duration", "-of", "default=nw=1", video.string() };
    auto run = MUST(run_and_capture(options, 60s));
    Probe out;
    std::string_view text = run.stdout_text;
    while (!text.empty()) {
        auto line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        auto key = line.substr(0, eq);
        auto value = line.substr(eq + 1);
        auto number = [&](auto& target) { std::from_chars(value.data(), value.data() + value.size(), target); };
        if (key == "codec_name")
            out.codec = value;
        else if (key == "width")
            number(out.width);
        else if (key == "height")
            number(out.height);
        else if (key == "r_frame_rate")
            out.rate = value;
        else if (key == "nb_read_frames")
            number(out.frames);
        else if (key == "duration")
            number(out.duration);
    }
    return out;
}

// The real runner, remembering how every child it started was stopped.
struct StopLog {
    std::mutex mutex;
    std::vector<std::pair<bool, std::optional<int>>> stops; // (ended by itself, exit code)
};

class WatchedProcess final : public FfmpegProcess {
public:
    WatchedProcess(std::unique_ptr<FfmpegProcess> inner, std::shared_ptr<StopLog> log)
        : m_inner(std::move(inner))
        , m_log(std::move(log))
    {
    }
    bool stop_ffmpeg(std::chrono::milliseconds timeout) override
    {
        bool const by_itself = m_inner->stop_ffmpeg(timeout);
        std::scoped_lock lock(m_log->mutex);
        m_log->stops.emplace_back(by_itself, m_inner->ffmpeg_exit_code());
        return by_itself;
    }
    std::optional<int> ffmpeg_exit_code() override { return m_inner->ffmpeg_exit_code(); }
    std::string ffmpeg_stderr_tail() override { return m_inner->ffmpeg_stderr_tail(); }
    std::expected<void, std::string> wait_first_image(std::chrono::milliseconds timeout) override
    {
        return m_inner->wait_first_image(timeout);
    }
    std::optional<std::uint64_t> first_frame_wall_micros() override { return m_inner->first_frame_wall_micros(); }

private:
    std::unique_ptr<FfmpegProcess> m_inner;
    std::shared_ptr<StopLog> m_log;
};

class WatchedRunner final : public FfmpegRunner {
public:
    explicit WatchedRunner(std::shared_ptr<PreviewSlot> slot)
        : m_inner("ffmpeg", std::move(slot))
    {
    }
    Result<std::unique_ptr<FfmpegProcess>> spawn_ffmpeg(std::vector<std::string> const& args) override
    {
        auto process = TRY(m_inner.spawn_ffmpeg(args));
        return std::make_unique<WatchedProcess>(std::move(process), log);
    }
    std::shared_ptr<StopLog> log = std::make_shared<StopLog>();

private:
    ChildFfmpegRunner m_inner;
};

using test::BaseClock;

// The service with the real FFmpeg runner and clock; audio off unless a test turns it on (then a
// recorder that records nothing, so only the video's time base is real).
struct RealEngine {
    RealEngine()
    {
        velkar::test::Xvfb::shared();
        settings.output_dir = dir.path().string();
        settings.record_system_audio = false;
        settings.record_mic = false;
        *MUST(service.encoders.lock()) = { { "libx264", "CPU", settings::Codec::H264, true, true },
            { "libx265", "CPU", settings::Codec::H265, true, true } };
        service.encoders_ready.store(true);
    }

    std::filesystem::path session_dir() const
    {
        for (auto const& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename().string().starts_with(".vlk-sessao-"))
                return entry.path();
        }
        return {};
    }

    // Every FFmpeg child so far ended by itself when interrupted, with the code FFmpeg gives then.
    void expect_clean_stops(std::size_t count) const
    {
        std::scoped_lock lock(runner->log->mutex);
        EXPECT_EQ(runner->log->stops.size(), count);
        for (auto const& [by_itself, code] : runner->log->stops) {
            EXPECT_TRUE(by_itself) << "FFmpeg had to be killed";
            EXPECT_EQ(code, 255);
        }
    }

    velkar::test::TempDir dir;
    std::shared_ptr<PreviewSlot> slot = std::make_shared<PreviewSlot>();
    std::shared_ptr<WatchedRunner> runner = std::make_shared<WatchedRunner>(slot);
    std::shared_ptr<BaseClock> clock = std::make_shared<BaseClock>();
    CaptureService service { "ffmpeg", slot,
        CaptureParts { runner, std::make_shared<test::FakeAudioRecorder>(), std::make_shared<test::FakeSegmentMuxer>(),
            clock, std::make_shared<ChildCommandRunner>() } };
    settings::Settings settings = settings::default_settings();
};

// Width and height of a JPEG image, read by ffprobe from a file.
std::pair<int, int> jpeg_size(std::filesystem::path const& dir, std::string const& bytes)
{
    auto const file = dir / "preview.jpg";
    std::ofstream(file, std::ios::binary) << bytes;
    auto const info = probe(file);
    return { info.width, info.height };
}


struct SourceCase {
    char const* name;
    std::function<SourceRequest(std::vector<std::uint64_t> const& windows)> source;
    std::vector<MonitorInfo> monitors;
    int width;
    int height;
    settings::Codec codec { settings::Codec::H264 };
    char const* codec_name { "h264" };
};

TEST(Capture, MonitorRegionAndWindowGiveSegmentsOfTheRightSizeAndLength)
{
    WindowMaker maker("Janela ímpar:301:201:normal");
    ASSERT_EQ(maker.ids.size(), 1u);
    std::vector<MonitorInfo> const screen { { 0, "screen", 0, 0, 1920, 1080, 1.0 } };
    SourceCase const cases[] = {
        // A small monitor (the test names its geometry) keeps the run light.
        { "monitor", [](auto const&) { return SourceRequest(MonitorSourceRequest { 0 }); },
            { { 0, "small", 0, 0, 640, 480, 1.0 } }, 640, 480 },
        { "region", [](auto const&) { return SourceRequest(RegionSourceRequest { 0, 100, 60, 320, 240 }); }, screen, 320,
            240 },
        { "window", [](auto const& ids) { return SourceRequest(WindowSourceRequest { std::to_string(ids.at(0)) }); },
            screen, 300, 200 },
        // H.265 through the CPU encoder, for machines without a GPU.
        { "monitor h265", [](auto const&) { return SourceRequest(MonitorSourceRequest { 0 }); },
            { { 0, "small", 0, 0, 640, 480, 1.0 } }, 640, 480, settings::Codec::H265, "hevc" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RealEngine engine;
        RecordingRequest request { c.source(maker.ids), 30, c.codec, settings::Quality::Medium, true };
        auto const started = std::chrono::steady_clock::now();
        auto result = start_capture(engine.service, engine.settings, request, c.monitors);
        ASSERT_TRUE(result.has_value()) << app_error_text(result.error());
        // The preview is a whole JPEG, 480 pixels wide with an even height in proportion.
        auto const preview = serve_preview(*engine.slot);
        ASSERT_EQ(preview.status, 200);
        using Headers = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(preview.headers, (Headers { { "Cache-Control", "no-store" }, { "Content-Type", "image/jpeg" } }));
        ASSERT_GE(preview.body.size(), 4u);
        EXPECT_TRUE(preview.body.starts_with("\xFF\xD8"));
        EXPECT_TRUE(preview.body.ends_with("\xFF\xD9"));
        int const preview_height = (480 * c.height / c.width) & ~1;
        EXPECT_EQ(jpeg_size(engine.dir.path(), preview.body), std::make_pair(480, preview_height));
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(pause_capture(engine.service).has_value());
        engine.expect_clean_stops(1);
        auto const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        auto const status = status_snapshot(engine.service);
        EXPECT_EQ(status.state, RecordingState::Paused);

        auto const video = engine.session_dir() / "seg_0001.mkv";
        ASSERT_TRUE(std::filesystem::exists(video));
        auto const info = probe(video);
        EXPECT_EQ(info.codec, c.codec_name);
        // The grab's second, unused input stays out of the file: one stream, the picture.
        EXPECT_EQ(velkar::test::probe_codecs(video), std::vector<std::string> { c.codec_name });
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        // Frames keep their grab times, which a busy machine bunches up, so ffprobe's guess of the
        // rate wanders (30000/1001, 119/4...). What holds is the count: never more than 30 a second.
        EXPECT_LE(info.frames, info.duration * 30 + 2) << info.rate;
        double const recorded = static_cast<double>(status.elapsed_ms) / 1000.0;
        // The timer counts from the first frame, as the file does.
        EXPECT_GE(info.duration, recorded - 0.07);
        EXPECT_LE(info.duration, wall + 0.07);
        // Frames keep coming (a busy machine drops some, a CPU encoder falling behind more; a
        // stalled pipeline gives almost none).
        EXPECT_GT(info.frames, info.duration * 10);
    }
}

TEST(Capture, PauseAndResumeGiveTwoSegmentsAndStateFollows)
{
    RealEngine engine;
    // Sound on (recorded by nothing): each segment's video then counts from its wall-clock time base.
    engine.settings.record_system_audio = true;
    std::vector<MonitorInfo> const monitors { { 0, "small", 0, 0, 640, 480, 1.0 } };
    RecordingRequest request { MonitorSourceRequest { 0 }, 30, settings::Codec::H264, settings::Quality::Low, false };
    auto const started = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_capture(engine.service, engine.settings, request, monitors).has_value());
    EXPECT_EQ(json::dump_compact(status_json(status_snapshot(engine.service))).substr(0, 23), R"({"state":"recording","e)");
    std::this_thread::sleep_for(1s);
    auto const pause_called = std::chrono::system_clock::now();
    ASSERT_TRUE(pause_capture(engine.service).has_value());
    auto const pause_returned = std::chrono::system_clock::now();
    auto const paused_ms = status_snapshot(engine.service).elapsed_ms;
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(status_snapshot(engine.service).state, RecordingState::Paused);
    EXPECT_EQ(status_snapshot(engine.service).elapsed_ms, paused_ms);
    engine.slot->clear();
    ASSERT_TRUE(resume_capture(engine.service).has_value());
    EXPECT_EQ(status_snapshot(engine.service).state, RecordingState::Recording);
    EXPECT_NE(engine.slot->current(), nullptr);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(pause_capture(engine.service).has_value());
    auto const wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    engine.expect_clean_stops(2);
    auto status = status_snapshot(engine.service);
    EXPECT_EQ(status.segment_count, 2u);
    EXPECT_GE(status.elapsed_ms, 2000u);
    // However slow the machine, the 700 ms spent paused never count.
    EXPECT_LE(status.elapsed_ms, static_cast<std::uint64_t>(wall_ms.count()) - 700u);
    for (auto name : { "seg_0001.mkv", "seg_0002.mkv" }) {
        auto info = probe(engine.session_dir() / name);
        EXPECT_EQ(info.width, 640) << name;
        // Frames keep their grab times, so the rate ffprobe guesses wanders; never more than 30 a second.
        EXPECT_LE(info.frames, info.duration * 30 + 2) << name;
        EXPECT_GT(info.duration, 0.9) << name;
    }

    // Frames are stamped on the realtime clock from each segment's own base: both segments start
    // just after their base, and the second begins after the first ended, the pause in between.
    auto const bases = engine.clock->bases();
    ASSERT_EQ(bases.size(), 2u);
    auto const [first1, end1] = velkar::test::first_and_end(engine.session_dir() / "seg_0001.mkv");
    auto const [first2, end2] = velkar::test::first_and_end(engine.session_dir() / "seg_0002.mkv");
    for (double first : { first1, first2 }) {
        EXPECT_GE(first, 0.0);
        EXPECT_LT(first, 5.0);
    }
    double const wall_end1 = double(bases[0]) / 1e6 + end1;
    double const wall_first2 = double(bases[1]) / 1e6 + first2;
    // The first segment holds the screen up to the pause: an interrupted FFmpeg still writes out what
    // its encoder held (a killed one loses it).
    auto const seconds = [](std::chrono::system_clock::time_point at) {
        return std::chrono::duration<double>(at.time_since_epoch()).count();
    };
    EXPECT_GT(wall_end1, seconds(pause_called) - 0.25);
    EXPECT_LT(wall_end1, seconds(pause_returned) + 0.1);
    EXPECT_GE(wall_first2 - wall_end1, 0.6);
    EXPECT_GT(end2, first2 + 0.9);
}

// The probe's test runs against this machine's FFmpeg: whatever the GPUs, the CPU encoders work,
// so a recording can always start; Debian's build has no AMF encoders at all.
TEST(EncoderProbe, RealFfmpegFindsTheCpuEncoders)
{
    CaptureService service { "ffmpeg", std::make_shared<PreviewSlot>(), CaptureParts {} };
    ChildCommandRunner runner;
    // Generous limits: this is about the test commands working with this FFmpeg, not about
    // how fast a busy machine runs them.
    probe_encoders("ffmpeg", service, runner, ProbeTimeouts { 60s, 120s, 60s });
    ASSERT_TRUE(service.encoders_ready.load());
    auto const list = snapshot_encoders(service);
    ASSERT_EQ(list.size(), std::size(KNOWN_ENCODERS));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].name);
        EXPECT_EQ(list[i].name, KNOWN_ENCODERS[i].name);
        EXPECT_EQ(list[i].codec, KNOWN_ENCODERS[i].codec);
        if (list[i].name.starts_with("lib")) {
            EXPECT_TRUE(list[i].works);
            EXPECT_TRUE(list[i].supports4k);
        }
        if (list[i].name.ends_with("_amf")) {
            EXPECT_FALSE(list[i].works);
            EXPECT_FALSE(list[i].supports4k);
        }
    }
    EXPECT_TRUE(*MUST(service.mp3_available.lock()));
    // A preferred family this machine lacks falls back to a working encoder of the codec.
    auto const h265 = editor::pick_encoder(list, settings::Codec::H265, "amf");
    ASSERT_TRUE(h265.has_value());
    EXPECT_EQ(h265->codec, settings::Codec::H265);
    EXPECT_TRUE(h265->works);
}

TEST(Capture, ClosedWindowEndsFfmpegByItself)
{
    RealEngine engine;
    std::optional<WindowMaker> maker;
    maker.emplace("Some:200:150:normal");
    RecordingRequest request { WindowSourceRequest { std::to_string(maker->ids.at(0)) }, 30, settings::Codec::H264,
        settings::Quality::Medium, true };
    ASSERT_TRUE(start_capture(engine.service, engine.settings, request, {}).has_value());
    maker.reset();
    std::optional<int> code;
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (!code && std::chrono::steady_clock::now() < deadline) {
        code = MUST(engine.service.session.lock())->ffmpeg->ffmpeg_exit_code();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(code.has_value()) << "FFmpeg kept running after its window closed";
    // The file it wrote stays readable.
    EXPECT_EQ(probe(engine.session_dir() / "seg_0001.mkv").width, 200);
}

TEST(Capture, RefusedStartUnderXvfbLeavesNoFolder)
{
    RealEngine engine;
    RecordingRequest request { WindowSourceRequest { "abc" }, 30, settings::Codec::H264, settings::Quality::Medium, true };
    auto refused = start_capture(engine.service, engine.settings, request, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(app_error_text(refused.error()), "Janela inválida.");
    // A window that does not exist: FFmpeg fails at once and the start says why.
    request.source = WindowSourceRequest { "4294967295" };
    auto failed = start_capture(engine.service, engine.settings, request, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(app_error_text(failed.error()).starts_with("Não foi possível iniciar a captura: o FFmpeg saiu com código "))
        << app_error_text(failed.error());
    EXPECT_TRUE(std::filesystem::is_empty(engine.dir.path()));
    EXPECT_EQ(status_snapshot(engine.service).state, RecordingState::Idle);
}

}
}
