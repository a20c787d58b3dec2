// The help page's system check as the program runs it: the real setup, the real command table and bridge on the
// GTK backend under Xvfb, a page that calls `run_diagnostics`, the body on a task worker asking the main thread
// about the shortcuts. Once the main thread answers only after the run has given up waiting, which is where a
// job that still pointed into the finished run used to bring the whole program down.

#include "diagnostics.h"

#include "commands/shell_commands.h"
#include "core/child_process.h"
#include "core/tasks.h"
#include "framework/app.h"
#include "framework/test_pages.h"
#include "lib.h"
#include "settings/hotkey.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace velkar::diagnostics {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Shortcuts kept in memory whose first question can be made to hold the main thread up.
class SlowShortcuts final : public framework::GlobalShortcuts {
public:
    explicit SlowShortcuts(std::chrono::milliseconds first_answer_delay)
        : m_first_delay(first_answer_delay)
    {
    }
    Result<void> register_shortcut(framework::Shortcut const& shortcut) override
    {
        std::scoped_lock lock(m_mutex);
        m_registered.push_back(shortcut);
        return {};
    }
    Result<void> unregister_shortcut(framework::Shortcut const& shortcut) override
    {
        std::scoped_lock lock(m_mutex);
        std::erase(m_registered, shortcut);
        return {};
    }
    Result<void> unregister_all() override
    {
        std::scoped_lock lock(m_mutex);
        m_registered.clear();
        return {};
    }
    bool is_registered(framework::Shortcut const& shortcut) override
    {
        if (!m_delayed.exchange(true))
            std::this_thread::sleep_for(m_first_delay);
        std::scoped_lock lock(m_mutex);
        return std::ranges::find(m_registered, shortcut) != m_registered.end();
    }

private:
    std::chrono::milliseconds m_first_delay;
    std::atomic<bool> m_delayed { false };
    std::mutex m_mutex;
    std::vector<framework::Shortcut> m_registered;
};

constexpr char const* PAGE_JS = R"JS(
const v = window.__velkar;
const run = () => v.invoke('run_diagnostics', {}).catch((e) => 'rejected: ' + e);
const out = {};
out.late = await run();
out.inTime = await run();
await v.invoke('test_report', out);
)JS";

TEST(RunDiagnostics, ThroughTheBridgeFromAWorkerEvenWhenTheMainThreadAnswersTooLate)
{
    start_child_spawner();
    velkar::test::TempDir home;
    for (auto const* sub : { "data", "state", "config" })
        std::filesystem::create_directories(home / sub);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    unsetenv("VLK_FFMPEG");
    velkar::test::Xvfb::shared();
    velkar::test::PulseServer::shared();
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);

    // An interrupted session for check 8, in the default recordings folder.
    auto const recordings = home.path() / "Videos" / "Velkar";
    std::filesystem::create_directories(recordings / ".vlk-sessao-20250101-120000");
    std::ofstream(recordings / ".vlk-sessao-20250101-120000" / "seg_0001.mkv") << "video";

    velkar::test::TestPages pages;
    pages
        .add("/index.html",
            R"(<!doctype html><html lang="pt-BR"><head><meta charset="UTF-8"><title>Velkar</title>)"
            R"(<script type="module" src="/test.js"></script></head><body>diagnóstico</body></html>)",
            "text/html")
        .add("/test.js", PAGE_JS, "text/javascript");
    framework::Context context;
    context.config.product_name = "Velkar";
    framework::WindowOptions main;
    main.label = "main";
    main.title = "Velkar";
    main.size = { 800, 600, true };
    context.config.windows.push_back(main);
    context.assets = pages.table();
    context.permissions.windows = { "main" };

    // The first question about the shortcuts keeps the main thread busy well past the run's wait.
    auto shortcuts = std::make_shared<SlowShortcuts>(SHORTCUT_QUERY_WAIT + 2s);
    auto steps = default_setup_steps();
    steps.run_encoder_probe = [](std::filesystem::path const&, ServiceObjects const&) { };
    steps.register_hotkeys = [shortcuts](framework::AppHandle const&, settings::HotkeySet const& hotkeys) -> Result<void> {
        // Every one but "Abrir", as if another program held that one.
        for (auto const& hotkey : { hotkeys.start, hotkeys.pause, hotkeys.stop })
            TRY(shortcuts->register_shortcut({ hotkey.modifiers, static_cast<std::uint8_t>(hotkey.key) }));
        return {};
    };
    auto dispatcher = std::make_shared<commands::Dispatcher const>(commands::command_table(),
        make_command_env(std::make_shared<commands::ShellServices>()),
        [](std::function<void()> job) { tasks::runtime().spawn(std::move(job)); });
    auto commands_handler = make_invoke_handler(dispatcher);

    std::mutex mutex;
    std::optional<Json> report;
    auto done = std::make_shared<std::atomic<bool>>(false);
    framework::Builder builder;
    builder.plugin(shortcuts)
        .setup([steps](framework::AppHandle const& app) { return setup_app(app, {}, steps); })
        .invoke_handler([&, commands_handler](framework::InvokeRequest const& request) {
            if (request.command != "test_report")
                return commands_handler(request);
            {
                std::scoped_lock lock(mutex);
                report = Json::parse(request.args_json);
            }
            request.responder.resolve(nullptr);
            *done = true;
            request.app().exit(0);
            return true;
        });
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app_error_text(app.error());
    // Joined before the test ends: a thread still holding the app past main() would tear down its logging
    // while the process destroys the global logger.
    std::thread watchdog([handle = app->handle(), done] {
        for (int i = 0; i < 1200 && !*done; ++i)
            std::this_thread::sleep_for(50ms);
        if (!*done)
            handle.exit(99);
    });
    EXPECT_EQ(app->run(), 0);
    *done = true;
    watchdog.join();

    std::scoped_lock lock(mutex);
    ASSERT_TRUE(report) << "the page never reported";
    for (auto const* which : { "late", "inTime" }) {
        SCOPED_TRACE(which);
        auto const& r = (*report)[which];
        ASSERT_TRUE(r.is_object()) << r.dump();
        std::vector<std::string> ids;
        for (auto const& check : r["checks"])
            ids.push_back(check["id"].get<std::string>());
        EXPECT_EQ(ids, (std::vector<std::string> { "ffmpeg", "ffprobe", "encoders", "folder", "audio", "hotkeys", "windows", "sessions" }));
        EXPECT_EQ(r["checks"][0]["status"], "ok") << r["checks"][0].dump();
        EXPECT_TRUE(r["checks"][0]["detail"].get<std::string>().starts_with("Versão ")) << r["checks"][0].dump();
        EXPECT_EQ(r["checks"][1]["status"], "ok");
        EXPECT_EQ(r["checks"][2]["detail"], "Ainda detectando (leva alguns segundos depois de abrir o programa).");
        EXPECT_NE(r["checks"][3]["status"], "error") << r["checks"][3].dump();
        EXPECT_EQ(r["checks"][4]["status"], "ok") << r["checks"][4].dump();
        EXPECT_EQ(r["checks"][7]["detail"], "1 gravação interrompida esperando recuperação.");
        EXPECT_EQ(r["info"][4], (Json { "Pasta das gravações", recordings.string() }));
        EXPECT_EQ(r["info"][5], (Json { "Pasta dos logs", (home.path() / "state" / "br.com.velkar.app" / "logs").string() }));
        EXPECT_TRUE(r["text"].get<std::string>().starts_with("Velkar — relatório de diagnóstico\n\nPrograma: Velkar 0.1.0\n"));
    }
    // Nobody answered in time the first time: every shortcut counts as not registered.
    EXPECT_EQ((*report)["late"]["checks"][5]["detail"],
        "Não registrados: Iniciar (F9), Pausar (F10), Finalizar (F11), Abrir (Ctrl+F12). Outro programa pode estar usando essas teclas.");
    EXPECT_EQ((*report)["inTime"]["checks"][5]["detail"],
        "Não registrados: Abrir (Ctrl+F12). Outro programa pode estar usando essas teclas.");
    EXPECT_FALSE(std::filesystem::exists(recordings / ".vlk-teste-escrita"));
}

}
}
