// Every command of the real table, called the way a page calls it (through the bridge) and the way the program's
// own code hands payloads over (straight to the dispatcher), with wrong types, huge values, invalid UTF-8 and
// hostile names. Whatever comes in, each call answers within a bound, a refusal is a short clean sentence, and
// nothing outside the recordings folder changes. Runs under the AddressSanitizer preset in CI as well.

#include "capture/engine_fakes.h"
#include "capture/fake_command_runner.h"
#include "capture/service.h"
#include "commands/app_state.h"
#include "commands/shell_commands.h"
#include "core/tasks.h"
#include "core/utf8.h"
#include "framework/headless/headless_backend.h"
#include "lib.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>

namespace velkar::commands {
namespace {

using namespace std::chrono_literals;
using capture::test::FakeAudioRecorder;
using capture::test::FakeClock;
using capture::test::FakeFfmpegRunner;
using capture::test::FakeSegmentMuxer;

constexpr auto REPLY_BOUND = 10s; // generous for a loaded machine and the sanitizers; a hang never answers
constexpr std::size_t MAX_ERROR_BYTES = 1024;
constexpr std::size_t MAX_VALUE_BYTES = 64 * 1024;

// Every argument key some command reads.
constexpr char const* KEYS[] = { "request", "track", "percent", "muted", "id", "url", "which", "patch", "name",
    "segments", "mode", "clientId", "clientSecret", "title", "description", "privacy", "height", "width", "mirror",
    "keepCamera" };

// A short text a user can read: well-formed, no control or direction-changing character, not empty.
::testing::AssertionResult is_clean_sentence(std::string const& text)
{
    if (text.empty())
        return ::testing::AssertionFailure() << "empty text";
    if (text.size() > MAX_ERROR_BYTES)
        return ::testing::AssertionFailure() << text.size() << " bytes: " << text.substr(0, 120);
    if (!utf8::is_valid(text))
        return ::testing::AssertionFailure() << "invalid UTF-8: " << utf8::excerpt(text, 200);
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = utf8::next(text, pos);
        if (utf8::is_control(c) || utf8::is_bidi_control(c))
            return ::testing::AssertionFailure() << "control character: " << utf8::excerpt(text, 200);
    }
    return ::testing::AssertionSuccess();
}

// Names and texts that try to leave a folder, cut a path short, or reorder what is shown.
std::vector<std::string> hostile_texts()
{
    return {
        "",
        " ",
        ".",
        "..",
        "../..",
        "../../../../etc/passwd",
        "/etc/passwd",
        ".vlk-sessao-20250131-142501/..",
        ".vlk-sessao-20250131-142501/../../outside",
        ".vlk-sessao-../../outside",
        std::string("\0", 1),
        std::string(".vlk-sessao-20250131-142501\0/x", 30),
        std::string("/\0../x", 6),
        "\u202egpj.exe",
        "\x1b[2J\x1b[31mvermelho",
        "linha\nquebrada\r\t",
        "\xff\xfe\xc3(",
        "\xed\xa0\x80", // a surrogate in UTF-8 form
        "~",
        "$HOME",
        "%2e%2e%2f",
        "\\\\servidor\\pasta",
        "C:\\Windows\\System32",
        "-y",
        "--help",
        "https://.youtube.com/",
        "https://-.youtube.com/",
        "https://youtube.com:/",
        "https://youtube.com:99999999999999999999/",
        "https://youtube.com/\u202e",
        "https://youtube.com/\xff",
        "gravacoes\u0000",
        "mic\n",
        std::string(300, 'a'),
        std::string(70'000, 'z'),
        std::string(70'000, '\x01'),
    };
}

std::vector<ordered_json> hostile_values()
{
    std::vector<ordered_json> values = { nullptr, true, false, 0, -1, 1.5, -0.0, 1e308, 4294967296u,
        18446744073709551615u, INT64_MIN, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), ordered_json::array(), ordered_json::object(),
        ordered_json::array({ 1, "a", nullptr }), ordered_json { { "\xff", nullptr } },
        ordered_json { { "kind", "monitor" }, { "index", 0 } } };
    for (auto const& text : hostile_texts())
        values.emplace_back(text);
    ordered_json deep = ordered_json::array();
    for (int i = 0; i < 2000; ++i)
        deep = ordered_json::array({ std::move(deep) });
    values.push_back(std::move(deep));
    return values;
}

// Structured arguments: recording requests and settings patches with each field wrong in turn.
std::vector<ordered_json> hostile_requests()
{
    ordered_json const valid = { { "source", { { "kind", "monitor" }, { "index", 0 } } }, { "fps", 30 },
        { "codec", "h264" }, { "quality", "medium" }, { "cursor", true } };
    std::vector<ordered_json> requests;
    for (auto const& value : hostile_values()) {
        for (auto const& [key, _] : valid.items()) {
            ordered_json request = valid;
            request[key] = value;
            requests.push_back(std::move(request));
        }
        for (char const* field : { "kind", "index", "hwnd", "monitor", "x", "y", "width", "height" }) {
            ordered_json request = valid;
            request["source"] = { { "kind", field == std::string("hwnd") ? "window" : "region" } };
            request["source"][field] = value;
            requests.push_back(std::move(request));
        }
    }
    return requests;
}

std::vector<ordered_json> hostile_patches()
{
    std::vector<ordered_json> patches;
    auto const keys = settings::settings_to_json(settings::default_settings());
    for (auto const& value : hostile_values()) {
        for (auto const& [key, _] : keys.items())
            patches.push_back(ordered_json { { key, value } });
    }
    ordered_json all_at_once = ordered_json::object();
    for (auto const& [key, _] : keys.items())
        all_at_once[key] = std::string(200'000, 'x');
    patches.push_back(std::move(all_at_once));
    return patches;
}

// Invalid UTF-8, NaN and megabytes: values only the program's own code could hand over.
std::vector<ordered_json> direct_values()
{
    return { std::string("\xff\xfe\x80"), std::string("\xc3"), std::string(2'000'000, '9'),
        std::string(2'000'000, '\xff'), std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::infinity(), ordered_json { { std::string("\xff"), std::string("\xfe") } },
        ordered_json::array({ std::string("\x80") }) };
}

// As a page's JSON.stringify would write it (a page never holds invalid UTF-8 in a string).
std::string dump(ordered_json const& value) { return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

// Names, sizes and contents of everything under a folder, links as their targets (never followed).
std::map<std::string, std::string> snapshot(std::filesystem::path const& root, std::filesystem::path const& skip)
{
    std::map<std::string, std::string> seen;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        auto const& path = it->path();
        if (path == skip || path.string().starts_with(skip.string() + "/")) {
            it.disable_recursion_pending();
            continue;
        }
        std::string what;
        if (it->is_symlink())
            what = "link:" + std::filesystem::read_symlink(path).string();
        else if (it->is_regular_file()) {
            std::ifstream in(path, std::ios::binary);
            what = "file:" + std::string((std::istreambuf_iterator<char>(in)), {});
        } else
            what = "other";
        seen[path.string()] = what;
    }
    return seen;
}

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_recordings);
        // Something to steal or overwrite outside, and links to it planted where a careless program would write.
        std::filesystem::create_directories(m_outside);
        std::ofstream(m_outside / "sessao.json") << "original";
        std::ofstream(m_outside / "passwd") << "root:x:0:0";
        for (int second = 1; second <= 5; ++second)
            std::filesystem::create_directory_symlink(
                m_outside, m_recordings / fmt::format(".vlk-sessao-20250131-1425{:02}", second));
        std::filesystem::create_symlink(m_outside / "passwd", m_recordings / "Gravacao_2025-01-31_14-25-01.mp4.part");
        // An interrupted session whose manifest is hostile, and an ordinary one.
        auto hostile = m_recordings / ".vlk-sessao-20250130-100000";
        std::filesystem::create_directories(hostile);
        std::ofstream(hostile / "seg_0001.mkv") << "video";
        std::ofstream(hostile / "sessao.json")
            << R"({"version":1,"output_path":")" + m_recordings.string()
                + R"(/\u0000../x.mp4","container":"mp4","codec":"h264","separate_tracks":false,"audio_offset_ms":0,"created":"x"})";
        auto plain = m_recordings / ".vlk-sessao-20250130-110000";
        std::filesystem::create_directories(plain);
        std::ofstream(plain / "seg_0001.mkv") << "video";

        auto db = settings::open_shared_database(m_dir / "velkar.db");
        ASSERT_TRUE(db.has_value()) << app_error_text(db.error());
        m_state->db = *db;
        m_state->store
            = std::make_shared<settings::SettingsStore>(settings::SettingsStore { m_recordings.string(), *db });
        m_state->capture = m_service;
        m_state->levels = std::make_shared<audio::AudioLevels>();
        m_state->engine = std::make_shared<tasks::SerialQueue>();
        *MUST(m_service->encoders.lock()) = { { "libx264", "CPU", settings::Codec::H264, true, false } };
        m_service->encoders_ready.store(true);

        auto shell = std::make_shared<ShellServices>();
        shell->open_uri = [](std::string const&) -> Result<void> { return {}; };
        shell->reveal = [](std::filesystem::path const&) -> Result<void> { return {}; };
        shell->disk_free_bytes = [](std::filesystem::path const&) -> std::optional<std::uint64_t> { return 1ull << 40; };
        shell->monitors = []() -> Result<std::vector<MonitorInfo>> {
            return std::vector<MonitorInfo> { { 0, "", 0, 0, 1280, 720, 1.0 } };
        };
        shell->windows = [] {
            return std::vector<WindowEntry> { { "Janela \u202eexe.txt\x01", 42, 1, 640, 480, true, false, false } };
        };
        shell->log_folder = [this]() -> Result<std::filesystem::path> { return m_dir / "logs"; };
        auto env = std::make_shared<CommandEnv>();
        env->state = [state = m_state] { return state.get(); };
        env->shell = shell;
        m_env = env;
        m_dispatcher = std::make_shared<Dispatcher const>(
            command_table(), env, [](std::function<void()> job) { tasks::runtime().spawn(std::move(job)); });

        framework::Context context;
        framework::WindowOptions main;
        main.label = "main";
        context.config.windows.push_back(main);
        framework::Builder builder;
        builder.invoke_handler(make_invoke_handler(m_dispatcher));
        auto built = builder.build(std::move(context), m_backend);
        ASSERT_TRUE(built.has_value()) << app_error_text(built.error());
        m_app.emplace(std::move(*built));
        m_backend->launch();
        m_before = snapshot(m_dir.path(), m_recordings);
    }

    void TearDown() override
    {
        // Whatever the calls did, nothing outside the recordings folder changed (the database aside).
        auto after = snapshot(m_dir.path(), m_recordings);
        for (auto const& name : { "velkar.db", "velkar.db-wal", "velkar.db-shm" }) {
            after.erase((m_dir / name).string());
            m_before.erase((m_dir / name).string());
        }
        after.erase((m_dir / "logs").string());
        EXPECT_EQ(after, m_before);
        EXPECT_EQ(std::filesystem::read_symlink(m_recordings / ".vlk-sessao-20250131-142501"), m_outside);
    }

    // Through the page bridge: the arguments as JSON text, inside the bridge's own message. A text with invalid
    // bytes goes into the message raw, as a broken page could send it.
    void call_page(std::string const& command, std::string const& args)
    {
        std::string const message = "{\"key\":" + ordered_json(m_backend->ipc_key()).dump() + ",\"cmd\":"
            + ordered_json(command).dump(-1, ' ', false, ordered_json::error_handler_t::ignore) + ",\"args\":"
            + (utf8::is_valid(args) ? ordered_json(args).dump() : "\"" + args + "\"") + "}";
        auto pending = m_backend->post_message("main", message);
        auto reply = pending->wait(std::chrono::duration_cast<std::chrono::milliseconds>(REPLY_BOUND));
        ASSERT_TRUE(reply.has_value()) << command << " gave no answer for " << utf8::excerpt(args, 200);
        check(command, args, reply->ok, reply->ok ? reply->value_json : reply->error);
    }

    // Straight to the dispatcher, with values a JSON text cannot carry (invalid UTF-8, NaN).
    void call_direct(std::string const& command, std::optional<ordered_json> payload)
    {
        auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = answer->get_future();
        std::string const shown = !payload ? std::string("(bytes)") : payload->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        bool handled = m_dispatcher->dispatch({ command, std::move(payload),
            std::make_shared<framework::AppHandle const>(m_backend->app()), [answer](Result<ordered_json> r) {
                answer->set_value(r ? std::pair { true, r->dump(-1, ' ', false, ordered_json::error_handler_t::replace) }
                                    : std::pair { false, app_error_text(r.error()) });
            } });
        ASSERT_TRUE(handled) << command;
        auto const deadline = std::chrono::steady_clock::now() + REPLY_BOUND;
        while (future.wait_for(1ms) != std::future_status::ready) {
            m_backend->pump();
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << command << " gave no answer for " << utf8::excerpt(shown, 200);
                return;
            }
        }
        auto [ok, text] = future.get();
        check(command, shown, ok, text);
    }

    void check(std::string const& command, std::string const& args, bool ok, std::string const& text)
    {
        if (ok) {
            EXPECT_LE(text.size(), MAX_VALUE_BYTES) << command << " " << utf8::excerpt(args, 200);
            EXPECT_TRUE(utf8::is_valid(text)) << command;
        } else {
            EXPECT_TRUE(is_clean_sentence(text)) << command << " " << utf8::excerpt(args, 200);
        }
        // Keep the engine usable for the next call and the recordings folder where it is.
        if (command == "update_settings" && ok)
            reset_settings();
    }

    void reset_settings()
    {
        auto db = MUST(m_state->db->lock());
        auto statement = MUST(db->prepare("DELETE FROM settings WHERE key = 'app'"));
        (void)statement.step();
    }

    velkar::test::TempDir m_dir;
    std::filesystem::path m_recordings = m_dir / "Videos" / "Velkar";
    std::filesystem::path m_outside = m_dir / "fora";
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
    std::shared_ptr<capture::CaptureService> m_service = std::make_shared<capture::CaptureService>("/usr/bin/ffmpeg",
        std::make_shared<capture::PreviewSlot>(),
        capture::CaptureParts { std::make_shared<FakeFfmpegRunner>(m_clock.get()), std::make_shared<FakeAudioRecorder>(),
            std::make_shared<FakeSegmentMuxer>(), m_clock, std::make_shared<capture::test::FakeCommandRunner>() });
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>();
    std::shared_ptr<CommandEnv const> m_env;
    std::shared_ptr<Dispatcher const> m_dispatcher;
    std::shared_ptr<framework::headless::HeadlessBackend> m_backend
        = std::make_shared<framework::headless::HeadlessBackend>();
    std::optional<framework::App> m_app;
    std::map<std::string, std::string> m_before;
};

// Commands that only read their arguments or refuse them: the whole sweep. The slow ones (the diagnostics run
// and the device list probe the system) get the argument-shape sweep only.
bool is_slow(std::string_view command) { return command == "run_diagnostics" || command == "list_audio_devices"; }

// One command per test, so each runs in its own process within the suite's time limit, also under the sanitizers.
class HostileCommand : public HostileInput, public ::testing::WithParamInterface<std::string> { };

std::vector<std::string> table_command_names()
{
    std::vector<std::string> names;
    for (auto const& row : command_table())
        names.emplace_back(row.name);
    return names;
}

TEST_P(HostileCommand, ThroughTheBridge)
{
    std::string const& command = GetParam();
    // Argument text that is no JSON object, or no JSON at all.
    for (std::string const args : { "", "{", "}", "[", "null", "42", "\"texto\"", "[]", "{\"a\":}", "{\"a\":1,}",
             "{\"a\":1} lixo", "\xff", "{\"\\ud800\":1}", "{\"a\":\"\\u0000\"}", "1e400", "-", "tru", "{{{{" }) {
        call_page(command, args);
        if (is_slow(command))
            return;
    }
    // Each key with each wrong value.
    for (char const* key : KEYS) {
        for (auto const& value : hostile_values())
            call_page(command, dump(ordered_json { { key, value } }));
    }
    // Every key at once, and an object of many keys.
    ordered_json all = ordered_json::object();
    for (char const* key : KEYS)
        all[key] = std::string(1000, '\xc3');
    call_page(command, dump(all));
    std::string many = "{";
    for (int i = 0; i < 50'000; ++i)
        many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    call_page(command, many + "}");
    // Above the message limit: refused unread.
    call_page(command, dump(ordered_json { { "url", std::string(2'000'000, 'u') } }));
}

TEST_P(HostileCommand, StraightToTheDispatcher)
{
    std::string const& command = GetParam();
    if (is_slow(command)) {
        call_direct(command, ordered_json::object());
        return;
    }
    call_direct(command, std::nullopt);
    for (char const* key : KEYS) {
        for (auto const& value : direct_values())
            call_direct(command, ordered_json { { key, value } });
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileCommand, ::testing::ValuesIn(table_command_names()),
    [](::testing::TestParamInfo<std::string> const& info) { return info.param; });

TEST_F(HostileInput, RecordingRequestsAndSettingsPatchesThroughTheBridge)
{
    for (auto const& request : hostile_requests())
        call_page("start_recording", dump(ordered_json { { "request", request } }));
    for (auto const& patch : hostile_patches())
        call_page("update_settings", dump(ordered_json { { "patch", patch } }));
}

TEST_F(HostileInput, SettingsAndRequestFieldsWithInvalidBytesStraightToTheDispatcher)
{
    auto const values = direct_values();
    auto const keys = settings::settings_to_json(settings::default_settings());
    for (auto const& [key, _] : keys.items()) {
        for (auto const& value : values)
            call_direct("update_settings", ordered_json { { "patch", { { key, value } } } });
    }
    for (auto const& value : values) {
        call_direct("start_recording",
            ordered_json { { "request",
                { { "source", { { "kind", value } } }, { "fps", 30 }, { "codec", value }, { "quality", "medium" },
                    { "cursor", true } } } });
    }
}

// Nesting far past any real message, in the bridge's own message and inside a command's arguments, the deep value
// before and after the keys that are read: 60k levels once ended the program. Each is refused, and the program
// goes on answering.
TEST_F(HostileInput, DeepNestingIsRefused)
{
    constexpr int LEVELS = 100'000;
    auto repeat = [](std::string_view piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // Each stays under the message limit also as the escaped text of the arguments.
    std::string const deep_values[] = {
        repeat("[", LEVELS) + repeat("]", LEVELS),
        repeat("[", LEVELS) + repeat(",1]", LEVELS),
        repeat(R"({"a":)", LEVELS) + "1" + repeat("}", LEVELS),
    };
    std::string const key = ordered_json(m_backend->ipc_key()).dump();
    for (auto const& deep : deep_values) {
        for (auto const& message : {
                 R"({"x":)" + deep + R"(,"key":)" + key + R"(,"cmd":"app_info","args":"{}"})",
                 R"({"key":)" + key + R"(,"cmd":"app_info","args":"{}","x":)" + deep + "}",
             }) {
            auto reply = m_backend->post_message("main", message)->wait(std::chrono::duration_cast<std::chrono::milliseconds>(REPLY_BOUND));
            ASSERT_TRUE(reply.has_value());
            EXPECT_FALSE(reply->ok);
            EXPECT_EQ(reply->error, "chamada recusada");
        }
        for (auto const& args : { R"({"request":)" + deep + R"(,"y":1})", R"({"y":1,"request":)" + deep + "}" }) {
            auto reply = m_backend->invoke("main", "start_recording", args)->wait(std::chrono::duration_cast<std::chrono::milliseconds>(REPLY_BOUND));
            ASSERT_TRUE(reply.has_value());
            EXPECT_FALSE(reply->ok);
            EXPECT_EQ(reply->error,
                "invalid args `request` for command `start_recording`: command start_recording expected a value for key "
                "request but the IPC call's arguments are not valid JSON: nesting deeper than 512 levels");
        }
    }
    auto info = m_backend->invoke("main", "app_info", "{}")->wait(std::chrono::duration_cast<std::chrono::milliseconds>(REPLY_BOUND));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->value_json, R"({"name":"Velkar","version":"0.1.0"})");
}

// The three ways the program could be made to hang, each now an answer.
TEST_F(HostileInput, FormerHangsAnswer)
{
    // A NUL in a manifest's planned path: recovery spun for ever and kept the session claimed.
    call_page("recover_session", R"({"id":".vlk-sessao-20250130-100000"})");
    auto recovered = m_backend->invoke("main", "recover_session", R"({"id":".vlk-sessao-20250130-100000"})")->wait(1s);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->error, "Pasta de saída desconhecida.");
    auto discarded = m_backend->invoke("main", "discard_session", R"({"id":".vlk-sessao-20250130-100000"})")->wait(1s);
    ASSERT_TRUE(discarded.has_value());
    EXPECT_TRUE(discarded->ok) << discarded->error;

    // A NUL in the recordings folder: the setting is refused, and a stored one is not used.
    auto patched = m_backend->invoke("main", "update_settings",
        ordered_json { { "patch", { { "outputDir", m_recordings.string() + std::string("\0zzz", 4) } } } }.dump())
                       ->wait(1s);
    ASSERT_TRUE(patched.has_value());
    EXPECT_EQ(patched->error, "A pasta das gravações não pode conter caracteres de controle.");
    {
        auto db = MUST(m_state->db->lock());
        auto statement = MUST(db->prepare(settings::UPSERT_SETTINGS_SQL));
        MUST(statement.bind_text(1, R"({"outputDir":")" + m_recordings.string() + R"(\u0000zzz"})"));
        MUST(statement.step());
    }
    auto request = ordered_json { { "request",
        { { "source", { { "kind", "monitor" }, { "index", 0 } } }, { "fps", 30 }, { "codec", "h264" },
            { "quality", "medium" }, { "cursor", true } } } };
    auto started = m_backend->invoke("main", "start_recording", request.dump())->wait(1s);
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(started->ok) << started->error;
    auto state = m_backend->invoke("main", "recording_state", "{}")->wait(1s);
    ASSERT_TRUE(state.has_value());
    EXPECT_NE(state->value_json.find(R"("state":"recording")"), std::string::npos) << state->value_json;
    // The session went to the first name no link holds, inside the recordings folder.
    EXPECT_TRUE(std::filesystem::is_directory(
        std::filesystem::symlink_status(m_recordings / ".vlk-sessao-20250131-142506")));
}

}
}
