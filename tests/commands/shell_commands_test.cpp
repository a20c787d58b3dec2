/*
 * Checks the shell commands through the real command table, with the desktop replaced by a fake
 * that records requests and fails on demand. A test sets fields of the fake, runs a command by
 * name and compares the reply text and what the fake recorded. Jobs run on the calling thread, so
 * a command has finished when call returns and nothing needs a lock. Settings and folders are real
 * and live in a temporary directory, which lets tests check what was created, removed or left
 * alone. The last part runs a table of addresses through open_external.
 */
#include "capture/preview.h"
#include "capture/service.h"
#include "commands/app_state.h"
#include "commands/shell_commands.h"
#include "settings/database.h"
#include "settings/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velkar::commands {
namespace {

    // A shell whose every facility is a fake that records what it was asked.
    struct FakeShell {
        // Gets an entry only when the opener succeeds, so an empty list means that no address was
        // opened.
        std::vector<std::string> opened;
        std::vector<std::filesystem::path> revealed;
        // Empty stands for an unknown amount, which the page receives as null rather than 0.
        std::optional<std::uint64_t> free_bytes;
        Result<std::vector<MonitorInfo>> monitors { std::vector<MonitorInfo> {} };
        std::vector<WindowEntry> windows;
        Result<std::filesystem::path> log_folder { std::filesystem::path() };
        std::optional<AppError> open_failure;
        std::optional<AppError> reveal_failure;

        // The lambdas read the fields when they run, so a test can change a field between two
        // commands without building the fake again. They hold a bare this, so the fake must
        // outlive the services it returns.
        std::shared_ptr<ShellServices const> services()
        {
            auto shell = std::make_shared<ShellServices>();
            shell->open_uri = [this](std::string const& uri) -> Result<void> {
                if (open_failure)
                    return fail(*open_failure);
                opened.push_back(uri);
                return {};
            };
            shell->reveal = [this](std::filesystem::path const& file) -> Result<void> {
                if (reveal_failure)
                    return fail(*reveal_failure);
                revealed.push_back(file);
                return {};
            };
            shell->disk_free_bytes = [this](std::filesystem::path const&) { return free_bytes; };
            shell->monitors = [this] { return monitors; };
            shell->windows = [this] { return windows; };
            // Any number would do as long as tests agree on it: a window with this pid counts as
            // the program's own and is left out of list_sources.
            shell->own_pid = 4242;
            shell->log_folder = [this] { return log_folder; };
            return shell;
        }
    };

    class ShellCommands : public testing::Test {
    protected:
        void SetUp() override
        {
            auto db = settings::open_shared_database(m_dir / "velkar.db");
            ASSERT_TRUE(db.has_value()) << app_error_text(db.error());
            m_state = std::make_shared<AppState>();
            m_state->db = *db;
            // The folder is only named here, not created, so the open_folder test can see the
            // command create it.
            m_state->store = std::make_shared<settings::SettingsStore>(
                settings::SettingsStore { (m_dir / "Videos" / "Velkar").string(), *db });
        }

        // Runs a command of the real table; the reply as compact JSON, or "error: " and the text.
        std::string call(std::string const& command, ordered_json payload = ordered_json::object())
        {
            auto env = std::make_shared<CommandEnv>();
            env->state = [state = m_state] { return state.get(); };
            // The cast is valid because services() made the object non-const. It is also new on
            // each call, so the lambda added below changes nothing that another call uses.
            auto shell = std::const_pointer_cast<ShellServices>(m_shell.services());
            shell->active_session_dir = [this](AppState&) { return m_active; };
            env->shell = shell;
            // Runs each job at once on this thread, which keeps the reference to answer in the
            // callback below valid.
            Dispatcher dispatcher(command_table(), env, [](std::function<void()> job) { job(); });
            // Stays in place if a command is accepted but never replies, so that case differs from
            // both a result and "(not handled)".
            std::string answer = "(no answer)";
            bool handled = dispatcher.dispatch({ command, std::move(payload), nullptr,
                [&](Result<ordered_json> r) { answer = r ? r->dump() : "error: " + app_error_text(r.error()); } });
            return handled ? answer : "(not handled)";
        }

        test::TempDir m_dir;
        FakeShell m_shell;
        std::shared_ptr<AppState> m_state;
        std::optional<std::filesystem::path> m_active;
    };

    // The reply is compared as text, so the order of the keys is checked too; ordered_json keeps
    // them as inserted.
    TEST_F(ShellCommands, AppInfo) { EXPECT_EQ(call("app_info"), R"({"name":"Velkar","version":"0.1.0"})"); }

    TEST_F(ShellCommands, SettingsRoundTripThroughUpdateAndGet)
    {
        auto before = ordered_json::parse(call("get_settings"));
        EXPECT_EQ(before["outputDir"], (m_dir / "Videos" / "Velkar").string());
        EXPECT_EQ(before.begin().key(), "outputDir");

        auto updated = ordered_json::parse(call("update_settings", { { "patch", { { "defaultFps", 60 } } } }));
        EXPECT_EQ(updated["defaultFps"], 60);
        // The reply to an update is the whole settings object, not just the patch, and a fresh
        // read must give the same.
        EXPECT_EQ(ordered_json::parse(call("get_settings")), updated);

        // 45 has the right type but is not an offered rate, so the settings rule answers with its
        // own sentence. The text "60" below fails earlier, while the arguments are decoded, and
        // gets the general argument error.
        EXPECT_EQ(call("update_settings", { { "patch", { { "defaultFps", 45 } } } }),
            "error: FPS inválido (45). Use 24, 30, 60 ou 120.");
        EXPECT_TRUE(call("update_settings", { { "patch", { { "defaultFps", "60" } } } })
                        .starts_with("error: invalid args `patch` for command `update_settings`: "));
        EXPECT_EQ(call("update_settings"),
            "error: invalid args `patch` for command `update_settings`: command update_settings missing required key "
            "patch");
    }

    TEST_F(ShellCommands, SystemStatusRoundsFreeSpaceDownToMebibytes)
    {
        // dump adds the quotes and any escapes, so the path can be pasted into the expected JSON
        // as it is.
        auto const output_dir = ordered_json((m_dir / "Videos" / "Velkar").string()).dump();
        struct Case {
            std::optional<std::uint64_t> bytes;
            std::string disk_free_mb;
        };
        // One mebibyte is 1048576 bytes: one byte less gives 0, exactly that gives 1, and 3145733
        // bytes, five over three mebibytes, give 3.
        for (auto const& c : std::vector<Case> {
                 { 1048575, "0" }, { 1048576, "1" }, { 3 * 1048576ull + 5, "3" }, { std::nullopt, "null" } }) {
            m_shell.free_bytes = c.bytes;
            EXPECT_EQ(call("system_status"),
                R"({"outputDir":)" + output_dir + R"(,"diskFreeMb":)" + c.disk_free_mb + R"(,"version":"0.1.0"})");
        }
    }

    TEST_F(ShellCommands, OpenFolderCreatesAndOpensOnlyTheTwoKnownFolders)
    {
        // Several of these levels do not exist yet, so the command has to create the parents as
        // well.
        auto logs = m_dir / "state" / "br.com.velkar.app" / "logs";
        m_shell.log_folder = logs;
        EXPECT_EQ(call("open_folder", { { "which", "logs" } }), "null");
        EXPECT_TRUE(std::filesystem::is_directory(logs));
        ASSERT_EQ(m_shell.opened.size(), 1u);
        EXPECT_EQ(m_shell.opened[0], "file://" + logs.string());

        EXPECT_EQ(call("open_folder", { { "which", "gravacoes" } }), "null");
        EXPECT_TRUE(std::filesystem::is_directory(m_dir / "Videos" / "Velkar"));

        // The key is matched exactly, case included. Neither refused call reaches the opener, so
        // the count below stays at 2.
        EXPECT_EQ(call("open_folder", { { "which", "LOGS" } }), "error: Pasta desconhecida.");
        EXPECT_EQ(call("open_folder", { { "which", "" } }), "error: Pasta desconhecida.");
        EXPECT_EQ(m_shell.opened.size(), 2u);

        // When the folder cannot even be determined, the underlying text is passed on behind the
        // file error prefix, as there is no path to show.
        m_shell.log_folder = fail(AppError::io("sem pasta pessoal"));
        EXPECT_EQ(call("open_folder", { { "which", "logs" } }), "error: erro de arquivo: sem pasta pessoal");

        // A folder that cannot be created (a file is in the way) is an Io error, and nothing is opened.
        std::ofstream(m_dir / "blocker") << "x";
        m_shell.log_folder = m_dir / "blocker" / "logs";
        EXPECT_TRUE(call("open_folder", { { "which", "logs" } }).starts_with("error: erro de arquivo: "));
        EXPECT_EQ(m_shell.opened.size(), 2u);

        // No program to open folders with: a sentence the page shows beside the button, with where the folder is.
        m_shell.log_folder = logs;
        m_shell.open_failure = AppError::io("nenhum gerenciador de arquivos está definido para mostrar pastas");
        // The folder exists and only opening it failed, so the opener's own message gives way to
        // one that holds the path.
        EXPECT_EQ(call("open_folder", { { "which", "logs" } }),
            "error: Não foi possível abrir a pasta. Ela fica em " + logs.string());
    }

    TEST_F(ShellCommands, OpenFolderPassesAnOddFolderNameAsOneEncodedUri)
    {
        // The name starts like a command option and holds a shell substitution, a semicolon,
        // spaces and a percent sign. The percent sign must become %25, or a reader of the URI
        // would take it for the start of an escape.
        auto odd = m_dir / "-rf $(x); a b%";
        m_shell.log_folder = odd;
        EXPECT_EQ(call("open_folder", { { "which", "logs" } }), "null");
        ASSERT_EQ(m_shell.opened.size(), 1u);
        EXPECT_EQ(m_shell.opened[0], "file://" + m_dir.path().string() + "/-rf%20%24%28x%29%3B%20a%20b%25");
    }

    TEST_F(ShellCommands, RevealLastRecording)
    {
        EXPECT_EQ(call("reveal_last_recording"), "error: Ainda não há gravação para mostrar.");
        EXPECT_TRUE(m_shell.revealed.empty());
        auto preview = std::make_shared<capture::PreviewSlot>();
        // Empty parts are enough, since nothing here starts a capture. The service exists now but
        // has no last output, and the reply is the same as with no service at all.
        m_state->capture = std::make_shared<capture::CaptureService>("ffmpeg", preview, capture::CaptureParts {});
        EXPECT_EQ(call("reveal_last_recording"), "error: Ainda não há gravação para mostrar.");
        ASSERT_TRUE(m_state->capture->last_output.with(
            [&](auto& last) { last = (m_dir / "Videos" / "Velkar" / "aula.mp4").string(); }));
        // aula.mp4 was never written to disk: the command hands over the remembered path without
        // needing the file to exist.
        EXPECT_EQ(call("reveal_last_recording"), "null");
        ASSERT_EQ(m_shell.revealed.size(), 1u);
        EXPECT_EQ(m_shell.revealed[0], m_dir / "Videos" / "Velkar" / "aula.mp4");

        // No file manager and no program for folders: the page learns where the video is.
        m_shell.reveal_failure = AppError::io("nenhum gerenciador de arquivos está definido para mostrar pastas");
        EXPECT_EQ(call("reveal_last_recording"),
            "error: Não foi possível abrir a pasta. O vídeo fica em " + (m_dir / "Videos" / "Velkar" / "aula.mp4").string());
    }

    TEST_F(ShellCommands, ListSourcesNamesMonitorsAndKeepsOnlyCapturableWindows)
    {
        // A blank name is filled in from the index plus one, so index 2 becomes "Monitor 3"
        // although it is only the second nameless monitor. The negative x of a screen left of the
        // main one has to come through unchanged.
        m_shell.monitors = std::vector<MonitorInfo> {
            { 0, "", -1920, 0, 1920, 1080, 1.0 },
            { 1, "HDMI-1", 0, 0, 2560, 1440, 1.25 },
            { 2, "", 2560, 0, 1280, 1024, 1.0 },
        };
        // Builds a window that passes the filter. Each variant below spoils one property, so a
        // window that is wrongly listed points to the rule that failed.
        auto window = [](std::uint64_t id, std::string title) {
            WindowEntry w;
            w.hwnd = id;
            w.title = std::move(title);
            w.pid = 7;
            w.width = 800;
            w.height = 600;
            w.visible = true;
            return w;
        };
        auto invisible = window(2, "Oculta");
        invisible.visible = false;
        auto cloaked = window(3, "Outra área");
        cloaked.cloaked = true;
        auto tool = window(4, "Ferramenta");
        tool.tool_window = true;
        auto ours = window(5, "Velkar");
        ours.pid = 4242;
        // The limits are 100 by 50 and inclusive: 99 wide or 49 high is dropped, while the 100 by
        // 50 window further down is kept.
        auto narrow = window(6, "Estreita");
        narrow.width = 99;
        auto short_one = window(7, "Baixa");
        short_one.height = 49;
        auto smallest = window(8, "Mínima");
        smallest.width = 100;
        smallest.height = 50;
        // A title of only white space drops the window, but a real title keeps its outer spaces.
        // The survivors, 1, 8 and the largest id, stay in the order given.
        m_shell.windows = { window(1, "  Editor de texto "), invisible, cloaked, tool, ours, narrow, short_one,
            window(9, " \t "), smallest, window(18446744073709551615ull, "Grande") };

        // Ids travel as text because a JavaScript number is exact only up to 2^53, and the last
        // one here is 2^64 - 1.
        EXPECT_EQ(call("list_sources"),
            R"({"monitors":[)"
            R"({"index":0,"name":"Monitor 1","x":-1920,"y":0,"width":1920,"height":1080,"scale":1.0},)"
            R"({"index":1,"name":"HDMI-1","x":0,"y":0,"width":2560,"height":1440,"scale":1.25},)"
            R"({"index":2,"name":"Monitor 3","x":2560,"y":0,"width":1280,"height":1024,"scale":1.0}],)"
            R"("windows":[{"hwnd":"1","title":"  Editor de texto "},{"hwnd":"8","title":"Mínima"},)"
            R"({"hwnd":"18446744073709551615","title":"Grande"}]})");

        // The windows from above are still set, yet the reply is only the error: a failure to list
        // monitors fails the whole command.
        m_shell.monitors = fail(AppError::invalid("Não foi possível listar monitores: sem tela"));
        EXPECT_EQ(call("list_sources"), "error: Não foi possível listar monitores: sem tela");
    }

    TEST_F(ShellCommands, DiscardSessionRemovesTheFolderButNeverFollowsALink)
    {
        auto recordings = m_dir / "Videos" / "Velkar";
        auto session = recordings / ".vlk-sessao-20261231-020000";
        // The nested folder with a file in it makes the command remove a tree, not just an empty
        // directory.
        std::filesystem::create_directories(session / "sub");
        std::ofstream(session / "sub" / "seg_000.mkv") << "video";
        EXPECT_EQ(call("discard_session", { { "id", ".vlk-sessao-20261231-020000" } }), "null");
        EXPECT_FALSE(std::filesystem::exists(session));

        auto elsewhere = m_dir / "keep";
        std::filesystem::create_directories(elsewhere);
        std::ofstream(elsewhere / "precious.txt") << "x";
        // The link has a well-formed session name, so only a check of what the entry really is can
        // stop it. Following it would delete the contents of keep; the reply treats it as no
        // session at all.
        std::filesystem::create_directory_symlink(elsewhere, recordings / ".vlk-sessao-20261231-030000");
        EXPECT_EQ(
            call("discard_session", { { "id", ".vlk-sessao-20261231-030000" } }), "error: Sessão não encontrada.");
        EXPECT_TRUE(std::filesystem::exists(elsewhere / "precious.txt"));

        // The recording under way keeps its folder.
        auto active = recordings / ".vlk-sessao-20261231-040000";
        std::filesystem::create_directories(active);
        // Set after the first two cases. This folder is real and its name well formed, so being
        // the active one is the only ground for refusing it.
        m_active = active;
        EXPECT_EQ(call("discard_session", { { "id", ".vlk-sessao-20261231-040000" } }),
            "error: Esta sessão ainda está em andamento.");
        EXPECT_TRUE(std::filesystem::exists(active));

        // The reply is "invalid", not "not found": the id is turned down for its form, whatever
        // may lie at that path.
        EXPECT_EQ(call("discard_session", { { "id", "../keep" } }), "error: Sessão inválida.");
        EXPECT_TRUE(std::filesystem::exists(elsewhere / "precious.txt"));
    }

    // ---- open_external --------------------------------------------------------------------------------------------

    struct UrlCase {
        std::string url;
        std::string expected; // The opened address, or "error: " and the text.
    };

    // Test names stay readable and stable: only plain characters of the address.
    void PrintTo(UrlCase const& c, std::ostream* out)
    {
        // GoogleTest finds PrintTo through the type's namespace and uses it to show the parameter.
        // The loop variable is unsigned because isalnum is undefined for negative values, which
        // the bytes of non-ASCII addresses would be where char is signed.
        for (unsigned char ch : c.url)
            *out << (std::isalnum(ch) || ch == '.' || ch == ':' || ch == '/' || ch == '-' ? static_cast<char>(ch)
                                                                                          : '_');
    }

    // Takes call and the fake from ShellCommands and adds the parameter. Each row gets a fresh
    // fixture, so opened starts empty.
    class OpenExternal : public ShellCommands, public testing::WithParamInterface<UrlCase> { };

    TEST_P(OpenExternal, AcceptsOnlyTheSixSitesAndOpensTheTrimmedAddress)
    {
        auto const& c = GetParam();
        auto answer = call("open_external", { { "url", c.url } });
        // The expected text itself picks the branch. A refused address must give the exact
        // sentence and also leave the opener unused, since an error reply alone would not show
        // that nothing was opened.
        if (c.expected.starts_with("error: ")) {
            EXPECT_EQ(answer, c.expected);
            EXPECT_TRUE(m_shell.opened.empty());
        } else {
            EXPECT_EQ(answer, "null");
            EXPECT_EQ(m_shell.opened, std::vector<std::string> { c.expected });
        }
    }

    // Given for anything that does not start with the lower-case scheme, even when the host is
    // allowed; the empty address falls here too.
    constexpr char const* HTTPS = "error: O endereço precisa começar com https://";
    // Given for a malformed address even on an allowed host, such as one with port 0 or a space in
    // its path.
    constexpr char const* INVALID = "error: Endereço inválido.";
    // Given when the host is not on the list. Hosts match by whole labels, so one that merely ends
    // in the letters of an allowed name, or has an allowed name in front of another domain, is
    // refused. A percent escape in the host is not decoded first.
    constexpr char const* SITES = "error: Só são aceitos endereços do YouTube, WhatsApp e Telegram.";

    // Accepted rows expect the address as typed, apart from the trimmed white space: capitals in
    // the host and port 443 are kept. The length limit is 2048: the scheme, host and slash take 20
    // characters, so 2028 more are accepted and 2029 are not. A host label may have 63 characters,
    // and 64 are refused.
    INSTANTIATE_TEST_SUITE_P(Table, OpenExternal,
        testing::Values(
            // The six domains, subdomains, ports, queries and fragments; white space around is trimmed.
            UrlCase { "https://youtube.com/watch?v=abc", "https://youtube.com/watch?v=abc" },
            UrlCase { "https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc" },
            UrlCase { "https://youtu.be/abc", "https://youtu.be/abc" },
            UrlCase { "https://api.whatsapp.com/send?text=oi%20tudo", "https://api.whatsapp.com/send?text=oi%20tudo" },
            UrlCase { "https://wa.me/5511999999999", "https://wa.me/5511999999999" },
            UrlCase { "https://telegram.org", "https://telegram.org" },
            UrlCase { "https://t.me/share/url?url=x#top", "https://t.me/share/url?url=x#top" },
            UrlCase { "https://YouTube.COM:443/x", "https://YouTube.COM:443/x" },
            UrlCase { "  \thttps://youtu.be/abc\n ", "https://youtu.be/abc" },
            UrlCase { "\u00a0https://youtu.be/abc\u3000", "https://youtu.be/abc" },
            // Scheme.
            UrlCase { "http://youtube.com/", HTTPS }, UrlCase { "HTTPS://youtube.com/", HTTPS },
            UrlCase { "javascript:alert(1)", HTTPS }, UrlCase { "", HTTPS },
            // Authority and characters.
            UrlCase { "https://", INVALID }, UrlCase { "https:///watch", INVALID },
            UrlCase { "https://user@youtube.com/", INVALID }, UrlCase { "https://evil.example@youtube.com/", INVALID },
            UrlCase { "https://youtube.com/a b", INVALID }, UrlCase { "https://youtube.com/\"x", INVALID },
            UrlCase { "https://youtube.com/`x", INVALID }, UrlCase { "https://youtube.com/^x", INVALID },
            UrlCase { "https://youtube.com/\x01", INVALID }, UrlCase { "https://youtube.com/\u0085x", INVALID },
            UrlCase { "https://youtube.com/\u2028x", INVALID },
            // A browser reads "\" as "/": this would open evil.example.
            UrlCase { "https://evil.example\\.youtube.com/", INVALID },
            UrlCase { "https://youtube.com\\@evil.example/", INVALID }, UrlCase { "https://youtube.com:80x/", INVALID },
            // Look-alikes.
            UrlCase { "https://notyoutube.com/", SITES }, UrlCase { "https://youtube.com.evil.example/", SITES },
            UrlCase { "https://xt.me/", SITES }, UrlCase { "https://youtube.co/", SITES },
            UrlCase { "https://evil.example/?u=youtube.com", SITES },
            UrlCase { "https://evil.example/#.youtube.com", SITES }, UrlCase { "https://youtube%2ecom/", SITES },
            UrlCase { "https://yout\u00fcbe.com/", SITES }, UrlCase { "https://:443/", SITES },
            // Host labels: 1 to 63 characters, none empty, none beginning or ending with "-"; "_" is allowed.
            UrlCase { "https://.youtube.com/", INVALID }, UrlCase { "https://..youtube.com/", INVALID },
            UrlCase { "https://-.youtube.com/", INVALID }, UrlCase { "https://a-.youtube.com/", INVALID },
            UrlCase { "https://-a.youtube.com/", INVALID }, UrlCase { "https://youtube.com./", INVALID },
            UrlCase { "https://a..youtube.com/", INVALID },
            UrlCase { "https://" + std::string(64, 'a') + ".youtube.com/", INVALID },
            UrlCase { "https://" + std::string(63, 'a') + ".youtube.com/", "https://" + std::string(63, 'a') + ".youtube.com/" },
            UrlCase { "https://a_b.youtube.com/", "https://a_b.youtube.com/" },
            UrlCase { "https://a-b.youtube.com/", "https://a-b.youtube.com/" },
            UrlCase { "https://_.youtube.com/", "https://_.youtube.com/" },
            // Ports from 1 to 65535, never empty.
            UrlCase { "https://youtube.com:/", INVALID }, UrlCase { "https://youtube.com:0/", INVALID },
            UrlCase { "https://youtube.com:65536/", INVALID },
            UrlCase { "https://youtube.com:99999999999999999999/", INVALID },
            UrlCase { "https://youtube.com:65535/x", "https://youtube.com:65535/x" },
            UrlCase { "https://youtube.com:1", "https://youtube.com:1" },
            // Characters that change how the address reads, raw invalid bytes, and huge addresses.
            UrlCase { "https://youtube.com/\u202egpj.exe", INVALID }, UrlCase { "https://youtube.com/\u2066x", INVALID },
            UrlCase { "https://youtube.com/\xff\xfe", INVALID }, UrlCase { "https://youtube.com/\xc3", INVALID },
            UrlCase { "https://youtube.com/" + std::string(2048 - 20, 'v'), "https://youtube.com/" + std::string(2048 - 20, 'v') },
            UrlCase { "https://youtube.com/" + std::string(2048 - 19, 'v'), INVALID },
            UrlCase { "https://youtube.com/" + std::string(10'000'000, 'v'), INVALID }));

    // Unlike the folder commands, open_external has no path to offer, so the opener's message
    // reaches the page behind the file error prefix.
    TEST_F(ShellCommands, OpenExternalReportsAFailedOpener)
    {
        m_shell.open_failure = AppError::io("nenhum navegador");
        EXPECT_EQ(
            call("open_external", { { "url", "https://youtu.be/x" } }), "error: erro de arquivo: nenhum navegador");
    }

}
}
