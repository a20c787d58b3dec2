// The real backend under a private Xvfb: pages in WebKitGTK windows talking to the program through the bridge.

#include "app_config.h"
#include "framework/app.h"
#include "framework/test_pages.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

// Last: the X headers define macros (None, Bool) that clash with the test headers.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace velkar::framework {
namespace {

using Json = nlohmann::ordered_json;

void prepare_display()
{
    test::Xvfb::shared();
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
}

/// Ends the loop if a test page never finishes.
void watchdog(AppHandle app, std::chrono::seconds limit, std::shared_ptr<std::atomic<bool>> done)
{
    std::thread([app, limit, done] {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!*done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!*done)
            app.exit(99);
    }).detach();
}

constexpr char const* TEST_JS = R"JS(
const results = {};
const v = window.__velkar;
const sleep = (ms, value) => new Promise((r) => setTimeout(() => r(value), ms));
results.bridge = typeof v;
results.window = document.documentElement.getAttribute('data-vlk-window');
results.frozen = Object.isFrozen(v);
try { results.answer = await v.invoke('echo', { x: 1, s: 'ç' }); } catch (e) { results.answer = 'rejected: ' + e; }
try { await v.invoke('fails', {}); results.error = 'resolved'; } catch (e) { results.error = e; results.errorType = typeof e; }
try { await v.invoke('nope'); } catch (e) { results.unknown = e; }
results.noKey = JSON.parse(await window.webkit.messageHandlers.vlk.postMessage(JSON.stringify({ cmd: 'echo', args: '{}' })));

// Two listeners of one page get the event in one delivery; the first one's failure keeps nothing from the second.
const pings = [];
const unlistenFirst = await v.listen('test://ping', () => { throw new Error('falhou'); });
const unlisten = await v.listen('test://ping', (p) => pings.push(p));
await v.invoke('emit_ping', {});
for (let i = 0; i < 100 && pings.length === 0; i++) await sleep(20);
results.event = pings[0] ?? null;
unlistenFirst();
unlisten();

const doc = await fetch('/index.html');
results.csp = doc.headers.get('Content-Security-Policy');

const fromFrame = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data), { once: true }));
const frame = document.createElement('iframe');
frame.src = '/frame.html';
document.body.append(frame);
results.frame = await Promise.race([fromFrame, sleep(5000, 'timeout')]);

const violation = new Promise((resolve) =>
  document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }));
const img = document.createElement('img');
img.src = 'https://example.invalid/x.png';
document.body.append(img);
results.violation = await Promise.race([violation, sleep(3000, 'none')]);

await v.invoke('report', results);
location.href = 'https://example.invalid/';
setTimeout(() => v.invoke('still_here', { href: location.href }), 700);
)JS";

constexpr char const* FRAME_JS = R"JS(
const out = { bridge: typeof window.__velkar };
try {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vlk;
  if (!channel) out.reply = 'no channel';
  else out.reply = JSON.parse(await channel.postMessage(JSON.stringify({ key: 'guess', cmd: 'echo', args: '{}' })));
} catch (e) { out.reply = 'threw: ' + e; }
parent.postMessage(out, '*');
)JS";

TEST(GtkBridge, APageCallsCommandsGetsEventsAndIsRefusedWithoutTheKeyOrFromAFrame)
{
    prepare_display();
    test::TestPages pages;
    pages
        .add("/index.html",
            R"(<!doctype html><html lang="pt-BR"><head><meta charset="UTF-8"><title>Velkar</title>)"
            R"(<script type="module" src="/test.js"></script></head><body><div id="root">teste</div></body></html>)",
            "text/html")
        .add("/test.js", TEST_JS, "text/javascript")
        .add("/frame.html",
            R"(<!doctype html><html><head><script type="module" src="/frame.js"></script></head><body>f</body></html>)",
            "text/html")
        .add("/frame.js", FRAME_JS, "text/javascript")
        .hash("'sha256-test='");

    Context context;
    context.config.product_name = "Velkar";
    context.config.csp = RELEASE_POLICY;
    WindowOptions main;
    main.label = "main";
    main.title = "Velkar";
    main.size = { 800, 600, true };
    context.config.windows.push_back(main);
    context.assets = pages.table();
    context.permissions.windows = { "main" };
    context.permissions.commands = { "plugin:event|listen", "plugin:event|unlisten" };

    std::mutex mutex;
    std::vector<std::string> echo_calls;
    std::optional<Json> report;
    std::optional<std::string> href;
    bool handler_on_main = true;
    auto done = std::make_shared<std::atomic<bool>>(false);
    int loads = 0;
    std::optional<int> loads_at_report;

    Builder builder;
    builder.on_window_event([&](Window const& window, WindowEvent& event) {
        std::scoped_lock lock(mutex);
        if (event.kind() == WindowEventKind::Loaded && window.label() == "main")
            ++loads;
    });
    builder.invoke_handler([&](InvokeRequest const& request) {
        std::scoped_lock lock(mutex);
        handler_on_main = handler_on_main && request.app().is_main_thread();
        if (request.command == "echo") {
            echo_calls.push_back(request.window_label);
            request.responder.resolve({ { "args", Json::parse(request.args_json) }, { "window", request.window_label } });
        } else if (request.command == "fails") {
            request.responder.reject("Pasta desconhecida.");
        } else if (request.command == "emit_ping") {
            auto app = request.app();
            std::thread([app] { (void)app.emit("test://ping", Json { { "n", 1 }, { "text", "olá" } }); }).detach();
            request.responder.resolve(nullptr);
        } else if (request.command == "report") {
            report = Json::parse(request.args_json);
            loads_at_report = loads;
            request.responder.resolve(nullptr);
        } else if (request.command == "still_here") {
            href = Json::parse(request.args_json)["href"].get<std::string>();
            request.responder.resolve(nullptr);
            *done = true;
            request.app().exit(0);
        } else {
            return false;
        }
        return true;
    });
    auto app = builder.build(context);
    ASSERT_TRUE(app) << app_error_text(app.error());
    watchdog(app->handle(), std::chrono::seconds(60), done);
    int code = app->run();
    EXPECT_EQ(code, 0);

    std::scoped_lock lock(mutex);
    EXPECT_TRUE(handler_on_main);
    ASSERT_TRUE(report) << "the page never reported";
    auto const& r = *report;
    EXPECT_EQ(r["bridge"], "object");
    EXPECT_EQ(r["window"], "main"); // the window's label, for the stylesheet
    EXPECT_EQ(r["frozen"], true);
    EXPECT_EQ(r["answer"], (Json { { "args", { { "x", 1 }, { "s", "ç" } } }, { "window", "main" } }));
    EXPECT_EQ(r["error"], "Pasta desconhecida.");
    EXPECT_EQ(r["errorType"], "string");
    EXPECT_EQ(r["unknown"], "Command nope not found");
    EXPECT_EQ(r["noKey"], (Json { { "ok", false }, { "error", "chamada recusada" } }));
    EXPECT_EQ(r["event"], (Json { { "n", 1 }, { "text", "olá" } }));
    EXPECT_EQ(r["csp"], std::string(RELEASE_POLICY) + "; script-src 'self' 'sha256-test='");
    EXPECT_EQ(r["frame"]["bridge"], "undefined");
    // The frame either has no channel at all or is refused; it never gets an answer.
    if (r["frame"]["reply"].is_object())
        EXPECT_EQ(r["frame"]["reply"], (Json { { "ok", false }, { "error", "chamada recusada" } }));
    else
        EXPECT_EQ(r["frame"]["reply"], "no channel");
    EXPECT_EQ(r["violation"], "img-src");
    EXPECT_EQ(echo_calls, std::vector<std::string> { "main" });
    // The page had loaded (with its frame) by the time it reported; the refused navigation loads nothing more.
    EXPECT_EQ(loads_at_report, 1);
    EXPECT_EQ(loads, 1);
    ASSERT_TRUE(href);
    EXPECT_EQ(*href, "vlk-app://localhost/index.html");
}

TEST(GtkBridge, ThePackagedMainWindowShowsThePages)
{
    prepare_display();
    auto context = build_app_context();
    context.config.identifier.clear(); // Keep the test's web storage out of the user's folders.

    auto done = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> page_called { false };
    Builder builder;
    builder.invoke_handler([&](InvokeRequest const& request) {
        page_called = true;
        if (request.command == "app_info") {
            request.responder.resolve({ { "name", "Velkar" }, { "version", "0.1.0" } });
            return true;
        }
        return false;
    });
    auto app = builder.build(context);
    ASSERT_TRUE(app) << app_error_text(app.error());
    auto handle = app->handle();
    watchdog(handle, std::chrono::seconds(60), done);

    auto shot = std::filesystem::path(VELKAR_BINARY_DIR) / "screenshots" / "main_window.png";
    std::filesystem::create_directories(shot.parent_path());
    std::filesystem::remove(shot);
    std::thread([handle, &page_called, shot, done] {
        for (int i = 0; i < 400 && !page_called; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // Let the first screen paint.
        (void)handle.run_on_main([&] {
            auto main = handle.window("main");
            if (!main)
                return;
            GdkWindow* root = gdk_get_default_root_window();
            auto size = main->inner_size();
            auto position = main->outer_position();
            GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, static_cast<int>(position.x),
                static_cast<int>(position.y), static_cast<int>(size.width), static_cast<int>(size.height));
            if (pixels) {
                gdk_pixbuf_save(pixels, shot.c_str(), "png", nullptr, nullptr);
                g_object_unref(pixels);
            }
        });
        *done = true;
        handle.exit(0);
    }).detach();
    EXPECT_EQ(app->run(), 0);
    EXPECT_TRUE(page_called);
    EXPECT_TRUE(std::filesystem::exists(shot));
    auto main_size = std::filesystem::exists(shot) ? gdk_pixbuf_new_from_file(shot.c_str(), nullptr) : nullptr;
    ASSERT_TRUE(main_size);
    EXPECT_EQ(gdk_pixbuf_get_width(main_size), 1200);
    EXPECT_EQ(gdk_pixbuf_get_height(main_size), 760);
    g_object_unref(main_size);
}

TEST(GtkWindows, AFloatingWindowIsTransparentClickThroughAndChangedFromAnyThread)
{
    prepare_display();
    test::TestPages pages;
    pages.add("/index.html", "<!doctype html><html><body style=\"background:transparent\"></body></html>", "text/html");
    Context context;
    context.config.csp = RELEASE_POLICY;
    context.assets = pages.table();

    struct Seen {
        int depth { 0 };
        int input_rectangles { -1 };
        Size size;
        Position position;
        std::uint64_t xid { 0 };
    };
    std::optional<Seen> seen;
    std::string failure;
    auto done = std::make_shared<std::atomic<bool>>(false);
    Builder builder;
    builder.setup([&](AppHandle const& app) -> Result<void> {
        WindowOptions options;
        options.label = "destaque";
        options.url = "index.html#/destaque";
        options.size = { 300, 200, false };
        options.position = Position { 100, 50, false };
        options.decorations = false;
        options.transparent = true;
        options.always_on_top = true;
        options.skip_taskbar = true;
        options.ignore_cursor_events = true;
        options.focus = false;
        options.resizable = false;
        TRY(app.create_window(options));
        std::thread([app, &seen, &failure, done] {
            auto window = app.window("destaque");
            if (!window) {
                failure = "no window";
            } else if (!window->set_size({ 400, 250, false }) || !window->set_position({ 10, 20, false })) {
                failure = "not posted";
            } else {
                for (int i = 0; i < 200 && !(window->inner_size() == Size { 400, 250, false }
                                              && window->outer_position() == Position { 10, 20, false });
                     ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                auto read = app.invoke_on_main([&] {
                    Seen s;
                    s.size = window->inner_size();
                    s.position = window->outer_position();
                    s.xid = window->native_handle();
                    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
                    XWindowAttributes attributes {};
                    if (s.xid && XGetWindowAttributes(display, s.xid, &attributes))
                        s.depth = attributes.depth;
                    int count = 0;
                    int ordering = 0;
                    XRectangle* rectangles = XShapeGetRectangles(display, s.xid, ShapeInput, &count, &ordering);
                    if (rectangles)
                        XFree(rectangles);
                    s.input_rectangles = count;
                    return s;
                });
                if (read)
                    seen = *read;
                else
                    failure = app_error_text(read.error());
            }
            *done = true;
            app.exit(0);
        }).detach();
        return {};
    });
    auto app = builder.build(context);
    ASSERT_TRUE(app) << app_error_text(app.error());
    watchdog(app->handle(), std::chrono::seconds(30), done);
    EXPECT_EQ(app->run(), 0);
    ASSERT_TRUE(seen) << failure;
    EXPECT_NE(seen->xid, 0u);
    EXPECT_EQ(seen->depth, 32); // An RGBA visual.
    EXPECT_EQ(seen->input_rectangles, 0); // Clicks pass through.
    EXPECT_EQ(seen->size, (Size { 400, 250, false }));
    EXPECT_EQ(seen->position, (Position { 10, 20, false }));
}

// Mapped before its page has loaded, a window's first draw held the main thread for half a second (WebKit waits
// there for the web process's picture, while the page waits there for its document). Shown early, it now
// appears once the load has finished, also when it is given the focus, and a page that never loads still gets
// its window.
TEST(GtkWindows, AWindowShownBeforeItsPageHasLoadedAppearsOnceItHas)
{
    prepare_display();
    struct Case {
        char const* name;
        char const* url;
        bool loads;
        bool focus;
    };
    for (auto const& c : { Case { "our page", "index.html#/controle", true, false },
             Case { "our page, given the focus as well", "index.html#/painel", true, true },
             Case { "a page that never loads", "https://example.invalid/", false, false } }) {
        SCOPED_TRACE(c.name);
        test::TestPages pages;
        pages.add("/index.html", "<!doctype html><html><body>barra</body></html>", "text/html");
        Context context;
        context.config.csp = RELEASE_POLICY;
        context.assets = pages.table();

        struct Seen {
            bool visible_at_once { false };
            bool loaded { false };
            bool mapped { false };
            bool mapped_before_loaded { false };
        };
        auto seen = std::make_shared<Seen>(); // main thread only
        auto done = std::make_shared<std::atomic<bool>>(false);
        Builder builder;
        builder.on_window_event([seen](Window const& window, WindowEvent& event) {
            if (window.label() == "tarde" && event.kind() == WindowEventKind::Loaded)
                seen->loaded = true;
        });
        builder.setup([&, seen, done](AppHandle const& app) -> Result<void> {
            WindowOptions options;
            options.label = "tarde";
            options.url = c.url;
            options.size = { 300, 60, false };
            options.decorations = false;
            options.visible = false;
            options.focus = false;
            auto window = TRY(app.create_window(options));
            TRY(window.show());
            if (c.focus)
                TRY(window.set_focus());
            seen->visible_at_once = window.is_visible();
            std::thread([app, seen, done, loads = c.loads] {
                for (int i = 0; i < 1000 && !*done; ++i) {
                    (void)app.invoke_on_main([&] {
                        auto window = app.window("tarde");
                        XWindowAttributes attributes {};
                        Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
                        bool viewable = window && window->native_handle()
                            && XGetWindowAttributes(display, window->native_handle(), &attributes)
                            && attributes.map_state == IsViewable;
                        if (viewable && !seen->loaded)
                            seen->mapped_before_loaded = true;
                        seen->mapped = seen->mapped || viewable;
                        if (seen->mapped && (seen->loaded || !loads))
                            *done = true;
                    });
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                app.exit(0);
            }).detach();
            return {};
        });
        auto app = builder.build(context);
        ASSERT_TRUE(app) << app_error_text(app.error());
        EXPECT_EQ(app->run(), 0);
        EXPECT_TRUE(seen->visible_at_once);
        EXPECT_TRUE(seen->mapped);
        EXPECT_EQ(seen->loaded, c.loads);
        if (c.loads) {
            EXPECT_FALSE(seen->mapped_before_loaded);
        }
    }
}

TEST(GtkBackend, TakesTheUsersLocaleButKeepsThePointInNumbers)
{
    prepare_display();
    // A Brazilian locale of our own, so that the machine needs none installed.
    test::TempDir locales;
    auto command = "localedef -i pt_BR -f UTF-8 '" + (locales.path() / "pt_BR.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot build pt_BR.UTF-8 here";
    setenv("LOCPATH", locales.path().c_str(), 1);
    setenv("LC_ALL", "pt_BR.UTF-8", 1);

    Context context;
    context.config.csp = RELEASE_POLICY;
    Builder builder;
    auto app = builder.build(context);
    ASSERT_TRUE(app) << app_error_text(app.error());

    // GTK took the user's locale for its texts...
    std::string messages = std::setlocale(LC_MESSAGES, nullptr);
    EXPECT_TRUE(messages.starts_with("pt_BR")) << messages;
    // ...but numbers written for FFmpeg arguments and files keep the point.
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5");
    EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
}

TEST(GtkBackend, WorkPostedWhileSetupRunsWaitsForTheMainThread)
{
    prepare_display();
    Context context;
    context.config.csp = RELEASE_POLICY;
    std::atomic<bool> posted { false };
    std::atomic<bool> ran { false };
    std::atomic<bool> ran_on_main { false };
    auto done = std::make_shared<std::atomic<bool>>(false);
    Builder builder;
    builder.setup([&](AppHandle const& app) -> Result<void> {
        // Setup starts threads that post and emit at once; the main thread is busy here, not in the loop.
        std::thread worker([&, app] {
            posted = app.post([&, app] {
                ran = true;
                ran_on_main = app.is_main_thread();
                *done = true;
                app.exit(0);
            }).has_value();
        });
        worker.join();
        return {};
    });
    auto app = builder.build(context);
    ASSERT_TRUE(app) << app_error_text(app.error());
    watchdog(app->handle(), std::chrono::seconds(30), done);
    EXPECT_EQ(app->run(), 0);
    EXPECT_TRUE(posted);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(ran_on_main);
}

TEST(GtkBackend, WorkPostedAroundTheEndOfTheLoopNeverRunsOnTheWorker)
{
    prepare_display();
    Context context;
    context.config.csp = RELEASE_POLICY;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread poster;
    Builder builder;
    builder.setup([&](AppHandle const& app) -> Result<void> {
        // A background loop that keeps posting, as the recording supervisor does, while the program exits.
        poster = std::thread([app] {
            while (app.post([] { }))
                ;
        });
        (void)app.post([app, done] {
            *done = true;
            app.exit(0);
        });
        return {};
    });
    auto app = builder.build(context);
    ASSERT_TRUE(app) << app_error_text(app.error());
    watchdog(app->handle(), std::chrono::seconds(30), done);
    EXPECT_EQ(app->run(), 0);
    poster.join();
}

}
}
