// The application as `run` assembles it, on the headless desktop: plugins in their order, setup, the
// dispatcher behind the page bridge and the two schemes.

#include "app_config.h"
#include "commands/app_state.h"
#include "framework/headless/headless_backend.h"
#include "lib.h"
#include "settings/database.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velkar {
namespace {

    // Builds the application from the default setup steps over a headless backend, anew for each
    // test, so that the tests see the real order of plugins, commands and schemes without a
    // display.
    class Assembly : public testing::Test {
    protected:
        void SetUp() override
        {
            // The real steps, with the folders, FFmpeg and the engine kept inside the test.
            auto steps = default_setup_steps();
            // The folder steps capture the fixture by `this`, so they may run for as long as the
            // fixture lives. Steps that are not replaced below keep their defaults.
            steps.log_dir = [this]() -> Result<std::filesystem::path> { return m_dir / "logs"; };
            steps.init_logging = [](std::filesystem::path const&) -> Result<std::shared_ptr<log::LogGuard>> {
                return std::make_shared<log::LogGuard>(nullptr);
            };
            steps.data_dir = [this]() -> Result<std::filesystem::path> { return m_dir / "data"; };
            steps.default_recordings_dir = [this]() -> Result<std::string> {
                return (m_dir / "Videos" / "Velkar").string();
            };
            steps.locate_ffmpeg = []() -> Result<std::filesystem::path> { return std::filesystem::path("/x/ffmpeg"); };
            // Empty services let setup go through without an engine behind it; the commands called
            // in these tests have to answer without one.
            steps.create_services = [](std::filesystem::path const&) { return ServiceObjects {}; };
            // Replaces the probe by a counter. The lambda holds its own share of the counter, so a
            // call on another thread does not reach into the fixture to find it.
            steps.run_encoder_probe = [probes = m_probes](std::filesystem::path const&, ServiceObjects const&) {
                ++*probes;
            };

            auto builder = make_builder({ "/usr/bin/velkar" }, steps);
            auto context = build_app_context();
            auto built = builder.build(std::move(context), m_backend);
            // A fatal failure in SetUp keeps the test body from running, so the tests may use the
            // app without checking it again.
            ASSERT_TRUE(built.has_value()) << app_error_text(built.error());
            m_app.emplace(std::move(*built));
            m_backend->launch();
        }

        // Sends a command as the page of window "main" and blocks until its reply. If no reply
        // comes, the failure is recorded with the command's name and an empty Reply is returned,
        // so the caller can still read its fields.
        framework::headless::Reply call(std::string const& command, std::string const& args = "{}")
        {
            auto reply = m_backend->invoke("main", command, args)->wait();
            EXPECT_TRUE(reply.has_value()) << command;
            return reply.value_or(framework::headless::Reply {});
        }

        test::TempDir m_dir;
        // Atomic because the probe may be counted on another thread while the test polls it.
        std::shared_ptr<std::atomic<int>> m_probes = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<framework::headless::HeadlessBackend> m_backend
            = std::make_shared<framework::headless::HeadlessBackend>();
        // Declared last and so destroyed first: the app goes before the backend it runs on and
        // before the folder that holds its database.
        std::optional<framework::App> m_app;
    };

    TEST_F(Assembly, PluginsComeInStartUpOrderAndSetupRegistersTheState)
    {
        std::vector<std::string> names;
        for (auto const& plugin : m_backend->app().plugins())
            names.emplace_back(plugin->name());
        // The whole list is compared, so a plugin that is added, dropped or moved fails here.
        EXPECT_EQ(names, (std::vector<std::string> { "single-instance", "autostart", "notification", "global-shortcut", "tray" }));
        EXPECT_NE(m_backend->app().state<commands::AppState>(), nullptr);
        EXPECT_TRUE(std::filesystem::exists(m_dir / "data" / settings::DATABASE_FILE_NAME));
        EXPECT_EQ(m_backend->created_windows(), std::vector<std::string> { "main" });
    }

    TEST_F(Assembly, TheEncoderProbeStartsOnceTheMainPageHasLoaded)
    {
        // `launch` has already run in SetUp, but no page has been reported as loaded. The pause
        // gives a probe started too early the time to be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(m_probes->load(), 0) << "the probe ran beside the page's first load";

        // The lambda is called on the spot, just to build the options with a label in a single
        // expression.
        auto other = m_backend->app().create_window([] { framework::WindowOptions o; o.label = "painel"; return o; }());
        ASSERT_TRUE(other.has_value());
        m_backend->page_loaded("painel");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(m_probes->load(), 0) << "another window's page let the probe start";

        // Reported twice, as after a reload: the count has to end at 1, not 2.
        m_backend->page_loaded("main");
        m_backend->page_loaded("main");
        // The probe may start on another thread, so the test polls every 5 ms for up to a second
        // and goes on as soon as the count moves.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (m_probes->load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(m_probes->load(), 1);
    }

    TEST_F(Assembly, PagesReachTheProgramsCommandsByTheirExactName)
    {
        auto info = call("app_info");
        EXPECT_TRUE(info.ok) << info.error;
        EXPECT_EQ(info.value_json, R"({"name":"Velkar","version":"0.1.0"})");

        auto settings = call("get_settings");
        ASSERT_TRUE(settings.ok) << settings.error;
        // Parsed as ordered JSON, which keeps the keys as they were sent. With the plain type they
        // would be sorted by name and `begin` would say nothing about the order of the reply.
        auto parsed = nlohmann::ordered_json::parse(settings.value_json);
        EXPECT_EQ(parsed.begin().key(), "outputDir");
        EXPECT_EQ(parsed["outputDir"], (m_dir / "Videos" / "Velkar").string());

        // Near misses of a real name: another case, a space at the end, a mere prefix and a
        // plugin's form. Each has to be refused, with the name repeated in the error, so no
        // trimming or case folding takes place on the way.
        for (auto const* name : { "App_info", "app_info ", "app_", "plugin:app|version" }) {
            auto unknown = call(name);
            EXPECT_FALSE(unknown.ok) << name;
            EXPECT_NE(unknown.error.find(name), std::string::npos) << unknown.error;
        }
        EXPECT_EQ(call("App_info").error, "Command App_info not found");

        // The command exists and its argument is readable, but the value "Logs" is not a folder it
        // knows. The error therefore comes from the command itself, as plain text.
        auto refused = call("open_folder", R"({"which":"Logs"})");
        EXPECT_EQ(refused.error, "Pasta desconhecida.");
    }

    TEST_F(Assembly, TheTwoSchemesAnswerBeforeTheirOwnersFillThem)
    {
        // `%2F` is an escaped slash, so the path names a file below the root. With no such
        // recording to serve, the answer is a 404 that still carries the header which lets the
        // page read it from another origin.
        auto media = m_backend->request("vlk-media", "/v%2Fx.mp4");
        ASSERT_TRUE(media.has_value());
        EXPECT_EQ(media->status, 404);
        EXPECT_EQ(framework::find_header(media->headers, "Access-Control-Allow-Origin").value_or(""), "*");

        // No image yet: "nothing to show" rather than the framework's "no such scheme" (404).
        auto preview = m_backend->request("vlk-preview", "/frame.jpg");
        ASSERT_TRUE(preview.has_value());
        EXPECT_EQ(preview->status, 204);
        EXPECT_EQ(framework::find_header(preview->headers, "Access-Control-Allow-Origin").value_or(""), "*");
    }

}
}
