// A recording played and sought in WebKitGTK's player through the loopback listener, as the pages do it.

#include "app_config.h"
#include "framework/app.h"
#include "framework/test_pages.h"
#include "library/media_server.h"
#include "support/loopback_strangers.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace velkar::library {
namespace {

using Json = nlohmann::ordered_json;

constexpr char const* PLAYER_JS = R"JS(
const results = {};
const sleep = (ms, value) => new Promise((r) => setTimeout(() => r(value), ms));
const once = (el, name, ms) => Promise.race([
  new Promise((r) => el.addEventListener(name, () => r(name), { once: true })),
  new Promise((r) => el.addEventListener('error', () => r('error ' + (el.error && el.error.code)), { once: true })),
  sleep(ms, 'timeout ' + name)]);
for (const name of window.__velkar_names) {
  const video = document.createElement('video');
  video.muted = true;
  video.src = window.__velkar.mediaBase + encodeURIComponent('v/' + name);
  document.body.append(video);
  const r = { loaded: await once(video, 'loadedmetadata', 20000) };
  r.duration = video.duration;
  try { await video.play(); r.play = 'ok'; } catch (e) { r.play = String(e); }
  for (let i = 0; i < 200 && video.currentTime < 0.3; i++) await sleep(25);
  r.playedTo = video.currentTime;
  video.currentTime = video.duration - 1.5;
  r.seek = await once(video, 'seeked', 40000);
  r.seekedTo = video.currentTime;
  for (let i = 0; i < 200 && video.currentTime < r.seekedTo + 0.3; i++) await sleep(25);
  r.afterSeek = video.currentTime;
  video.pause();
  video.remove();
  results[name] = r;
}
await window.__velkar.invoke('report', results);
)JS";

// Plays and seeks both recordings in a page; `strangers` local connections that send nothing or trickle a head
// are held at the listener meanwhile.
void play_and_seek(bool strangers)
{
    test::Xvfb::shared();
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);

    test::TempDir dir;
    auto const folder = dir / "rec";
    std::filesystem::create_directories(folder);
    test::make_clip(folder / "Aula 1.mp4", { .seconds = 6.0 });
    // Larger than one 8 MiB scheme answer: the seek lands past the first 8 MiB of the range the player opens;
    // key frames close together keep a seek cheap on a busy machine.
    {
        SpawnOptions options;
        options.program = "ffmpeg";
        options.args = { "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
            "testsrc2=size=1280x720:rate=30:duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "14M",
            "-g", "30", "-pix_fmt", "yuv420p", (folder / "grande.mp4").native() };
        auto run = run_and_capture(options, std::chrono::seconds(120));
        ASSERT_TRUE(run && run->exit_code == 0);
    }
    ASSERT_GT(std::filesystem::file_size(folder / "grande.mp4"), MEDIA_ANSWER_LIMIT);

    MediaFolders folders;
    folders.recordings = [folder]() -> Result<std::filesystem::path> { return folder; };
    folders.thumbnails = [&dir]() -> Result<std::filesystem::path> { return dir / "miniaturas"; };
    auto server = MediaServer::start(folders);
    ASSERT_TRUE(server.has_value()) << app_error_text(server.error());
    std::optional<test::LoopbackStrangers> held;
    if (strangers)
        held.emplace((*server)->port(), 200, 40);

    test::TestPages pages;
    pages
        .add("/index.html",
            R"(<!doctype html><html><head><meta charset="UTF-8"><script type="module" src="/names.js"></script>)"
            R"(<script type="module" src="/player.js"></script></head><body></body></html>)",
            "text/html")
        .add("/names.js", "window.__velkar_names = ['Aula 1.mp4', 'grande.mp4'];", "text/javascript")
        .add("/player.js", PLAYER_JS, "text/javascript")
        .hash("'sha256-test='");
    framework::Context context;
    context.config.csp = RELEASE_POLICY;
    framework::WindowOptions main;
    main.label = "main";
    main.size = { 640, 480, true };
    context.config.windows.push_back(main);
    context.assets = pages.table();

    std::mutex mutex;
    std::optional<Json> report;
    auto done = std::make_shared<std::atomic<bool>>(false);
    framework::Builder builder;
    builder.media_base((*server)->origin(), (*server)->base_url());
    builder.invoke_handler([&](framework::InvokeRequest const& request) {
        if (request.command != "report")
            return false;
        {
            std::scoped_lock lock(mutex);
            report = Json::parse(request.args_json);
        }
        request.responder.resolve(nullptr);
        *done = true;
        request.app().exit(0);
        return true;
    });
    auto app = builder.build(context);
    ASSERT_TRUE(app) << app_error_text(app.error());
    auto handle = app->handle();
    // Joined before the next test builds its application: the last handle must not go on another thread
    // while that one starts.
    std::thread watchdog([handle, done] {
        for (int i = 0; i < 1800 && !*done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!*done)
            handle.exit(99);
    });
    EXPECT_EQ(app->run(), 0);
    *done = true;
    watchdog.join();
    if (held) {
        EXPECT_EQ(held->answered(), 0u);
        held.reset();
    }

    std::scoped_lock lock(mutex);
    ASSERT_TRUE(report) << "the page never reported";
    for (auto const* name : { "Aula 1.mp4", "grande.mp4" }) {
        auto const& r = (*report)[name];
        EXPECT_EQ(r["loaded"], "loadedmetadata") << name << ": " << r.dump();
        EXPECT_EQ(r["play"], "ok") << name << ": " << r.dump();
        EXPECT_GT(r["playedTo"].get<double>(), 0.25) << name << ": " << r.dump();
        EXPECT_EQ(r["seek"], "seeked") << name << ": " << r.dump();
        EXPECT_GT(r["afterSeek"].get<double>(), r["duration"].get<double>() - 1.5) << name << ": " << r.dump();
    }
}

TEST(LoopbackPlayback, WebKitPlaysAndSeeksRecordings) { play_and_seek(false); }

// 200 silent connections and 40 that send a byte of a head every second, each opened again when closed: more
// than the listener serves at once, and the page still plays and seeks.
TEST(LoopbackPlayback, WebKitPlaysWhileStrangersHoldConnections) { play_and_seek(true); }

}
}
