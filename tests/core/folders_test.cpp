/*
 * Checks where the data, log and recording folders resolve, using a temporary directory as HOME.
 * The fixture saves and clears the four variables before each test, so the results depend on what
 * the test sets and not on the machine. The second test also writes the user-dirs.dirs file that
 * names the videos folder.
 */
#include "platform/folders.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace velkar::platform {
namespace {

    // Each test runs in its own process under ctest; the variables are put back anyway.
    class FoldersTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            for (char const* name : { "HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME" }) {
                char const* value = std::getenv(name);
                // An unset variable is stored as nullopt, apart from one set to an empty text, so
                // TearDown can restore either state exactly.
                m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
                ::unsetenv(name);
            }
            ::setenv("HOME", home.path().c_str(), 1);
        }
        void TearDown() override
        {
            for (auto const& [name, value] : m_saved) {
                if (value)
                    ::setenv(name.c_str(), value->c_str(), 1);
                else
                    ::unsetenv(name.c_str());
            }
        }
        test::TempDir home;

    private:
        std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    };

    TEST_F(FoldersTest, FallbacksUnderHome)
    {
        auto folders = resolve_app_folders().value();
        EXPECT_EQ(folders.data, home / ".local/share" / APP_IDENTIFIER);
        EXPECT_EQ(folders.logs, home / ".local/state" / APP_IDENTIFIER / "logs");
        EXPECT_EQ(folders.default_recordings, (home / "Videos" / "Velkar").string());
        EXPECT_FALSE(std::filesystem::exists(home / "Videos")); // only resolved
    }

    TEST_F(FoldersTest, XdgVariablesAndTheConfiguredVideosFolder)
    {
        ::setenv("XDG_DATA_HOME", "/dados", 1);
        ::setenv("XDG_STATE_HOME", "relativo/ignorado", 1);
        ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
        std::filesystem::create_directories(home / "cfg");
        std::ofstream(home / "cfg" / "user-dirs.dirs")
            << "# comentário\nXDG_MUSIC_DIR=\"$HOME/Música\"\nXDG_VIDEOS_DIR=\"$HOME/Vídeos\"\n";
        auto folders = resolve_app_folders().value();
        EXPECT_EQ(folders.data, std::filesystem::path("/dados") / APP_IDENTIFIER);
        // A relative XDG path is ignored, as the XDG base directory rules ask, so the logs fall
        // back to the place under HOME.
        EXPECT_EQ(folders.logs, home / ".local/state" / APP_IDENTIFIER / "logs");
        EXPECT_EQ(folders.default_recordings, (home / "Vídeos" / "Velkar").string());

        // Opening the stream truncates the file and the end of the statement closes it, so the
        // next call reads this one line alone. The new answer also shows that the earlier folder
        // was not remembered.
        std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"/mnt/filmes\"\n";
        EXPECT_EQ(default_recordings_dir().value(), "/mnt/filmes/Velkar");
        std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/\"\n"; // disabled
        EXPECT_EQ(default_recordings_dir().value(), (home / "Videos" / "Velkar").string());
    }

}
}
