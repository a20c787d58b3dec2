/*
 * Drives the recording and export commands through the real command table, against a real settings
 * database, real files in a temporary folder and FFmpeg. The fixture swaps the services that reach
 * the desktop or the page for lambdas that record into its own members. Each call builds a new
 * dispatcher over the same state and services, so a running export is not tied to the dispatcher
 * that accepted it. Exports go on after start_export has answered: their events are gathered under
 * m_mutex, and a test waits for the closing one.
 */
#include "commands/app_state.h"
#include "commands/library_commands.h"
#include "commands/shell_commands.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

namespace velkar::commands {
namespace {

// The service lambdas hold a bare this and jobs run on detached threads, so a test that starts an
// export has to wait for its closing event before it returns; a later emit would touch a destroyed
// fixture.
class LibraryCommands : public testing::Test {
protected:
    void SetUp() override
    {
        auto db = settings::open_shared_database(m_dir / "velkar.db");
        ASSERT_TRUE(db.has_value()) << app_error_text(db.error());
        m_state = std::make_shared<AppState>();
        m_state->db = *db;
        // Store and state share one database handle. The folder given here is where the commands
        // look for recordings, since no test saves another one.
        m_state->store = std::make_shared<settings::SettingsStore>(settings::SettingsStore { folder().string(), *db });
        std::filesystem::create_directories(folder());

        auto library = std::make_shared<library_commands::LibraryServices>();
        // Only names the folder and does not create it, which lets the first test check that
        // listing leaves the disk untouched.
        library->data_dir = [this]() -> Result<std::filesystem::path> { return m_dir / "data"; };
        // Reads m_ffmpeg at the time of the call, so a test can change the program after SetUp, as
        // the export test does twice.
        library->locate_ffmpeg = [this]() -> Result<std::filesystem::path> { return m_ffmpeg; };
        library->copy_files = [this](framework::AppHandle const*, std::vector<std::filesystem::path> const& files) -> Result<void> {
            std::scoped_lock lock(m_mutex);
            m_copied.insert(m_copied.end(), files.begin(), files.end());
            return {};
        };
        // Copies the name and the payload, which are only borrowed here, and appends under the
        // lock wait_end holds while it looks, so no event can slip in between its check and its
        // sleep.
        library->emit = [this](framework::AppHandle const*, std::string_view event, ordered_json const& payload) {
            std::scoped_lock lock(m_mutex);
            m_events.emplace_back(std::string(event), payload);
            m_event.notify_all();
        };
        library->encoders = [] {
            return std::vector<editor::EncoderInfo> { { "libx264", "CPU", settings::Codec::H264, true, true } };
        };
        // Kept as a pointer to const: tests steer the services through fixture fields that the
        // lambdas read on each call, not by replacing a lambda.
        m_library = library;

        auto shell = std::make_shared<ShellServices>();
        shell->reveal = [this](std::filesystem::path const& file) -> Result<void> {
            if (m_reveal_failure)
                return fail(*m_reveal_failure);
            m_revealed.push_back(file);
            return {};
        };
        shell->open_uri = [this](std::string const& uri) -> Result<void> {
            m_opened.push_back(uri);
            return {};
        };
        m_shell = shell;
    }

    std::filesystem::path folder() const { return m_dir / "Videos" / "Velkar"; }

    // Runs a command of the real table; async rows run on a thread of their own, as in the program.
    std::string call(std::string const& command, ordered_json payload = ordered_json::object())
    {
        auto env = std::make_shared<CommandEnv>();
        // The lambda owns a share of m_state, so the raw pointer it hands out stays valid as long
        // as the environment lives.
        env->state = [state = m_state] { return state.get(); };
        env->shell = m_shell;
        env->library = m_library;
        Dispatcher dispatcher(command_table(), env, [](std::function<void()> job) { std::thread(std::move(job)).detach(); });
        // Shared with the reply callback, which may run on the job's thread after this function
        // has given up waiting; a promise on the stack would be gone by then.
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future();
        bool handled = dispatcher.dispatch({ command, std::move(payload), nullptr, [answer](Result<ordered_json> r) {
                                                // Success becomes compact JSON, so a command without
                                                // a result reads as "null" and an empty list as
                                                // "[]".
                                                answer->set_value(r ? r->dump() : "error: " + app_error_text(r.error()));
                                            } });
        if (!handled)
            return "(not handled)";
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return "(no answer)";
        return future.get();
    }

    // Returns a copy of the oldest event that is not progress, or nothing after 60 seconds. The
    // event stays in m_events.
    std::optional<std::pair<std::string, ordered_json>> wait_end()
    {
        std::unique_lock lock(m_mutex);
        // Needs m_mutex held. wait_for holds it whenever it runs the predicate and again when it
        // returns, timeout included.
        auto ended = [&]() -> std::optional<std::pair<std::string, ordered_json>> {
            for (auto const& e : m_events)
                if (e.first != "editor://progress")
                    return e;
            return std::nullopt;
        };
        m_event.wait_for(lock, std::chrono::seconds(60), [&] { return ended().has_value(); });
        return ended();
    }

    test::TempDir m_dir;
    std::shared_ptr<AppState> m_state;
    std::shared_ptr<library_commands::LibraryServices const> m_library;
    std::shared_ptr<ShellServices const> m_shell;
    std::filesystem::path m_ffmpeg { "/usr/bin/ffmpeg" };
    std::mutex m_mutex;
    std::condition_variable m_event;
    std::vector<std::pair<std::string, ordered_json>> m_events; // Guarded by m_mutex.
    std::vector<std::filesystem::path> m_copied;                // Guarded by m_mutex.
    // Read without a lock: a test looks only after call() has taken the reply, and the promise
    // orders the job's earlier writes before that.
    std::vector<std::filesystem::path> m_revealed;
    std::optional<AppError> m_reveal_failure;
    std::vector<std::string> m_opened;
};

TEST_F(LibraryCommands, ListPrepareAndDeleteThroughTheTable)
{
    EXPECT_EQ(call("list_recordings"), "[]");
    test::make_clip(folder() / "clip.mp4", { .seconds = 2.0 });
    auto listed = ordered_json::parse(call("list_recordings"));
    ASSERT_EQ(listed.size(), 1u);
    // The duration stays null until prepare_recording has measured the clip; 2.0 seconds then read
    // as 2000, and the next listing returns the same object.
    EXPECT_TRUE(listed[0]["durationMs"].is_null());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "data" / "miniaturas")) << "listing creates nothing";

    auto prepared = ordered_json::parse(call("prepare_recording", { { "name", "clip.mp4" } }));
    EXPECT_EQ(prepared["durationMs"], 2000);
    EXPECT_TRUE(prepared["thumb"].is_string());
    EXPECT_EQ(ordered_json::parse(call("list_recordings"))[0], prepared);

    // No x.mkv exists either, but the reply is about the name, not about a missing file.
    EXPECT_EQ(call("prepare_recording", { { "name", "x.mkv" } }), "error: Nome de gravação inválido.");
    EXPECT_EQ(call("prepare_recording"), "error: invalid args `name` for command `prepare_recording`: command prepare_recording missing required key name");
    EXPECT_EQ(call("delete_recording", { { "name", "clip.mp4" } }), "null");
    EXPECT_EQ(call("list_recordings"), "[]");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "data" / "miniaturas" / prepared["thumb"].get<std::string>()));
    EXPECT_EQ(call("delete_recording", { { "name", "clip.mp4" } }), "error: Gravação não encontrada.");
}

TEST_F(LibraryCommands, DesktopActionsGetOnlyResolvedPaths)
{
    auto const odd = std::string("Aula, 1 [o'Brien] $HOME ção.mp4");
    // One byte is no video, yet the three commands below succeed: they need the file to exist, not
    // to play.
    std::ofstream(folder() / odd) << "v";
    EXPECT_EQ(call("reveal_recording", { { "name", odd } }), "null");
    EXPECT_EQ(call("open_recording", { { "name", odd } }), "null");
    EXPECT_EQ(call("copy_recording_to_clipboard", { { "name", odd } }), "null");
    ASSERT_EQ(m_revealed.size(), 1u);
    EXPECT_EQ(m_revealed[0], folder() / odd);
    ASSERT_EQ(m_opened.size(), 1u);
    // Each UTF-8 byte outside the plain set is encoded, so "ç" becomes %C3%A7, while the slashes
    // between folders stay. The folder part is compared unencoded, which relies on a temporary
    // path of plain characters.
    EXPECT_EQ(m_opened[0], "file://" + folder().string() + "/Aula%2C%201%20%5Bo%27Brien%5D%20%24HOME%20%C3%A7%C3%A3o.mp4");
    ASSERT_EQ(m_copied.size(), 1u);
    EXPECT_EQ(m_copied[0], folder() / odd);

    for (auto const* command : { "reveal_recording", "open_recording", "copy_recording_to_clipboard", "delete_recording" }) {
        EXPECT_EQ(call(command, { { "name", "a:b.mp4" } }), "error: Nome de gravação inválido.") << command;
        // A backslash is an ordinary file name character on Linux, but the commands refuse it all
        // the same.
        EXPECT_EQ(call(command, { { "name", "sub\\" + odd } }), "error: Nome de gravação inválido.") << command;
    }
    EXPECT_EQ(m_revealed.size(), 1u);
    EXPECT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_copied.size(), 1u);

    // "Mostrar na pasta" on a desktop without a file manager says where the video is.
    m_reveal_failure = AppError::io("nenhum gerenciador de arquivos está definido para mostrar pastas");
    EXPECT_EQ(call("reveal_recording", { { "name", odd } }),
        "error: Não foi possível abrir a pasta. O vídeo fica em " + (folder() / odd).string());
}

TEST_F(LibraryCommands, StartExportChecksBeforeTheBusyRule)
{
    test::make_clip(folder() / "clip.mp4", { .seconds = 2.0, .audio = false });
    auto tools = m_dir / "tools";
    std::filesystem::create_directories(tools);
    // An FFmpeg that reports some progress and then waits to be cancelled; ffprobe stays the real one.
    test::write_script(tools / "ffmpeg",
        "case \"$*\" in *-progress*) echo out_time_us=500000; exec sleep 30;; *) exec /usr/bin/ffmpeg \"$@\";; esac");
    std::filesystem::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
    m_ffmpeg = tools / "ffmpeg";

    ordered_json const fast = { { "name", "clip.mp4" }, { "segments", { { 0, 1000 } } }, { "mode", "fast" } };
    EXPECT_EQ(call("start_export", fast), "null");
    EXPECT_EQ(call("start_export", fast), "error: Já existe uma exportação em andamento.");
    ordered_json empty = fast;
    empty["segments"] = ordered_json::array();
    // The first export is still running, so a reply about the segments instead of the busy text
    // shows that this check comes first. The mode below is tested the same way.
    EXPECT_EQ(call("start_export", empty), "error: Escolha pelo menos um trecho para manter.");
    ordered_json bad_mode = fast;
    bad_mode["mode"] = "slow";
    EXPECT_EQ(call("start_export", bad_mode),
        "error: invalid args `mode` for command `start_export`: unknown variant `slow`, expected `exact` or `fast`");
    EXPECT_EQ(call("cancel_export"), "null");
    auto end = wait_end();
    ASSERT_TRUE(end.has_value());
    // A cancelled export closes with the error event, its payload being the plain sentence;
    // cancel_export itself answers just "null".
    EXPECT_EQ(end->first, "editor://error");
    EXPECT_EQ(end->second, "Exportação cancelada.");

    // The next export is accepted once the last has ended.
    {
        std::scoped_lock lock(m_mutex);
        // Otherwise wait_end would return the cancelled export's error at once instead of waiting
        // for the new export.
        m_events.clear();
    }
    m_ffmpeg = "/usr/bin/ffmpeg";
    EXPECT_EQ(call("start_export", fast), "null");
    end = wait_end();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->first, "editor://done");
    EXPECT_EQ(end->second, "clip_editado.mp4");
}

}
}
