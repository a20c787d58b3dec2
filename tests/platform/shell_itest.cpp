/*
 * Runs the open and reveal calls against real child processes, on a desktop emptied through
 * environment variables. The fixture points the lookup folders and PATH into a temp folder, and a
 * test then adds just the handler it wants: a shell script named xdg-open, or a registered
 * browser. The scripts write what they saw to files, and the tests read those files to learn how a
 * handler was called. The environment has to be in place before the first open call of the
 * process.
 */
#include "platform/shell.h"

#include "core/child_process.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velkar::platform {
namespace {

    using namespace std::chrono_literals;

    // A desktop with nothing registered: GIO reads only empty folders, PATH holds only our fake xdg-open, no
    // session bus. GIO reads these variables once per process; ctest runs every test in a process of its own.
    class BareDesktop : public testing::Test {
    protected:
        // The no-runtime folder is never created, so a session bus cannot be found through the
        // runtime folder either once the bus address is unset.
        void SetUp() override
        {
            for (auto const* folder : { "data", "config", "bin" })
                std::filesystem::create_directories(m_dir / folder);
            set("XDG_DATA_HOME", (m_dir / "data").string());
            set("XDG_DATA_DIRS", (m_dir / "data").string());
            set("XDG_CONFIG_HOME", (m_dir / "config").string());
            set("XDG_CONFIG_DIRS", (m_dir / "config").string());
            set("PATH", (m_dir / "bin").string());
            set("BROWSER", std::nullopt);
            set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
            set("XDG_RUNTIME_DIR", (m_dir / "no-runtime").string());
        }

        void TearDown() override
        {
            // Goes backwards so that, for a name set twice, the oldest saved value is put back
            // last and wins.
            for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
                if (it->second)
                    ::setenv(it->first.c_str(), it->second->c_str(), 1);
                else
                    ::unsetenv(it->first.c_str());
            }
        }

        // Changes a variable and remembers what it was; nullopt as the value removes it. Tests can
        // call it for names of their own, and TearDown undoes those too.
        void set(char const* name, std::optional<std::string> value)
        {
            char const* old = std::getenv(name);
            // Unset is saved as nullopt and not as empty text, since the two mean different things
            // to the programs that read them.
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }

        // An xdg-open that notes its arguments and runs `then` (shell text, absolute paths only: PATH has
        // nothing else).
        void fake_xdg_open(std::string const& then)
        {
            auto script = m_dir / "bin" / "xdg-open";
            // Prints one argument per line, so an address split in two would show up as an extra
            // line. The redirect empties the file first, so args() gives the latest call only.
            std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (m_dir / "args").string() << "'\n"
                                  << then << "\n";
            ::chmod(script.c_str(), 0755);
        }

        std::string args() const
        {
            // If the script never ran there is no file, and the result is empty text.
            std::ifstream in(m_dir / "args");
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }

        // Folds success and failure into one string, so that a failed comparison prints the error
        // text itself.
        static std::string text_of(Result<void> const& result)
        {
            return result ? "ok" : app_error_text(result.error());
        }

        // Destroyed after TearDown has run, so the variables no longer point into the folder when
        // it goes.
        test::TempDir m_dir { "velkar-shell" };
        std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    };

    TEST_F(BareDesktop, AnAddressFallsBackToXdgOpenAndSaysWhenNoBrowserIsSet)
    {
        std::string const address = "https://web.whatsapp.com/";
        std::string const no_browser = "erro de arquivo: nenhum navegador está definido como padrão neste computador";
        // Has to come before the first fake_xdg_open, while the bin folder is still empty.
        EXPECT_EQ(text_of(open_uri(address)), no_browser) << "no xdg-open on PATH";

        struct Case {
            char const* then;
            std::string answer;
        };
        Case const cases[] = {
            { "exit 0", "ok" },
            { "exit 3", no_browser }, // xdg-open: "no method available"
            { "exit 4", "erro de arquivo: o programa definido para abrir não pôde ser iniciado" },
        };
        // Each round overwrites the script, and its exit status alone decides the answer.
        for (auto const& c : cases) {
            fake_xdg_open(c.then);
            EXPECT_EQ(text_of(open_uri(address)), c.answer) << c.then;
            EXPECT_EQ(args(), address + "\n") << "the address is xdg-open's one argument";
        }
    }

    TEST_F(BareDesktop, FilesAndFoldersNameWhatIsMissing)
    {
        auto file = m_dir / "Aula 1.mp4";
        std::ofstream(file) << "v";
        EXPECT_EQ(text_of(open_path(file)), "erro de arquivo: nenhum programa está definido para abrir este tipo de arquivo");
        EXPECT_EQ(text_of(open_path(m_dir.path())),
            "erro de arquivo: nenhum gerenciador de arquivos está definido para mostrar pastas");
        // A path that does not exist gets its own text, not the one about a missing program.
        EXPECT_EQ(text_of(open_path(m_dir / "sumiu.mp4")), "erro de arquivo: arquivo ou pasta não encontrado");
        // Without a session bus there is no file manager to ask, and no program opens the folder either.
        EXPECT_EQ(text_of(reveal_path(file)),
            "erro de arquivo: nenhum gerenciador de arquivos está definido para mostrar pastas");

        // With an xdg-open to fall back on, the same reveal call now succeeds.
        fake_xdg_open("exit 0");
        EXPECT_EQ(text_of(reveal_path(file)), "ok");
        EXPECT_EQ(args(), file_uri(m_dir.path()) + "\n") << "the folder that holds the file";
    }

    TEST_F(BareDesktop, AnXdgOpenThatKeepsRunningShowsTheAddressAndIsNotKilled)
    {
        // Handlers that xdg-open runs in the foreground (a browser's first window) keep it running: this one runs
        // until the test lets it end (a minute at most), then leaves a mark.
        auto marker = m_dir / "still-ran";
        auto go = m_dir / "go";
        // 1200 rounds of 0.05 s make the minute. sleep is named by its full path because PATH
        // holds only the bin folder.
        fake_xdg_open("i=0\nwhile [ ! -e '" + go.string()
            + "' ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done\n: > '" + marker.string() + "'");
        // The script cannot end before the go file exists, so an ok here can only come from giving
        // up the wait after 100 ms.
        EXPECT_EQ(text_of(open_uri("https://t.me/x", 100ms)), "ok");
        // The marker is the script's last step, so its absence shows that the call returned before
        // the script was done.
        EXPECT_FALSE(std::filesystem::exists(marker));
        std::ofstream(go) << "";
        // The test has no handle on the script's process, so it polls for the marker, with a limit
        // that keeps a failure from hanging.
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(std::filesystem::exists(marker)) << "xdg-open was stopped before it ended";
    }

    TEST_F(BareDesktop, TheHandlersGetOurEnvironmentButWhatWeKeepToOurselves)
    {
        set("VLK_TEST_KEPT", "ours");
        set("VLK_TEST_SHARED", "theirs");
        // Names a variable that handlers must not inherit; VLK_TEST_SHARED is the control that
        // must still reach them.
        keep_from_children("VLK_TEST_KEPT");
        // What each handler saw, written whole, then the address it was given.
        auto note = [&](std::string const& name) {
            // The form ${NAME-none} gives none only when the variable is unset, so an emptied
            // variable would not pass for a removed one. The rename at the end means the file
            // appears under its final name with its text complete.
            return "echo \"${VLK_TEST_KEPT-none} ${VLK_TEST_SHARED-none} $1\" > '" + (m_dir / name).string()
                + ".part' && /bin/mv '" + (m_dir / name).string() + ".part' '" + (m_dir / name).string() + "'";
        };
        // Waits for the file and then reads it. After 20 s it returns empty text, so the
        // comparison fails and the test does not hang.
        auto seen = [&](std::string const& name) {
            auto const deadline = std::chrono::steady_clock::now() + 20s;
            while (!std::filesystem::exists(m_dir / name) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            std::ifstream in(m_dir / name);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };

        // The desktop's registered browser, started by GIO.
        auto browser = m_dir / "bin" / "fake-browser";
        std::ofstream(browser) << "#!/bin/sh\n" << note("browser-saw") << "\n";
        ::chmod(browser.c_str(), 0755);
        std::filesystem::create_directories(m_dir / "data" / "applications");
        // Exec holds the script's absolute path, and GIO puts the address in place of %u. The
        // mimeapps.list below makes this entry the default for https.
        std::ofstream(m_dir / "data" / "applications" / "fake-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Navegador\nExec=" << browser.string()
            << " %u\nMimeType=x-scheme-handler/https;\n";
        std::ofstream(m_dir / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n";
        EXPECT_EQ(text_of(open_uri("https://example.invalid/a")), "ok");
        EXPECT_EQ(seen("browser-saw"), "none theirs https://example.invalid/a\n");

        // xdg-open, for a file no program is registered for.
        auto file = m_dir / "notas.txt";
        // The registered browser claims only the https scheme, so this text file still goes to
        // xdg-open.
        std::ofstream(file) << "v";
        fake_xdg_open(note("xdg-open-saw"));
        EXPECT_EQ(text_of(open_path(file)), "ok");
        EXPECT_EQ(seen("xdg-open-saw"), "none theirs " + file_uri(file) + "\n");
        // The variable is held back from the children only; this process keeps its value.
        EXPECT_STREQ(std::getenv("VLK_TEST_KEPT"), "ours");
    }

}
}
