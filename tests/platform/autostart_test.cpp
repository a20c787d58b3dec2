/*
 * Checks the autostart entry end to end: how one argument is quoted for the Exec line, the whole
 * text of the entry, its life on disk and the place it is kept. The text maker and the file
 * functions meet in the write test, which puts real text in a temp folder and reads it back. The
 * path test changes the process environment, so it has to put the old values back before it ends.
 */
#include "platform/autostart.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace velkar::platform {
namespace {

    std::string read(std::filesystem::path const& file)
    {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TEST(AutostartEntry, ExecArgumentsAreQuotedByTheDesktopEntryRules)
    {
        struct Row {
            std::string argument;
            std::string quoted;
        };
        // Two layers of escaping add up here. Inside quotes a backslash goes before a quote,
        // dollar, backtick or backslash, and the file's string rules then double each backslash,
        // so one backslash in the argument ends as four. A percent sign is doubled but does not by
        // itself call for quotes, while the empty argument needs them to stay an argument at all.
        for (auto const& row : std::vector<Row> {
                 { "--minimizado", "--minimizado" },
                 { "/opt/velkar/velkar", "/opt/velkar/velkar" },
                 { "/opt/Meus Programas/velkar", "\"/opt/Meus Programas/velkar\"" },
                 { "/opt/a\"b/velkar", "\"/opt/a\\\\\"b/velkar\"" },
                 { "/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\"" },
                 { "/opt/a\\b", "\"/opt/a\\\\\\\\b\"" },
                 { "/opt/100%/velkar", "/opt/100%%/velkar" },
                 { "/opt/x y/--z %f", "\"/opt/x y/--z %%f\"" },
                 { "", "\"\"" },
             })
            EXPECT_EQ(desktop_exec_argument(row.argument), row.quoted) << row.argument;
    }

    TEST(AutostartEntry, TheFileNamesTheExecutableAndTheLaunchArgument)
    {
        EXPECT_EQ(autostart_entry_text("/opt/Meus Programas/velkar", { "--minimizado" }),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velkar\n"
            "Exec=\"/opt/Meus Programas/velkar\" --minimizado\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
    }

    TEST(AutostartEntry, WritesReadsAndRemovesTheEntry)
    {
        test::TempDir temp;
        // Neither config nor autostart exists yet, so the write has to create both levels.
        auto entry = temp / "config" / "autostart" / "velkar.desktop";
        EXPECT_EQ(autostart_registered(entry), false);
        ASSERT_TRUE(write_autostart_entry(entry, autostart_entry_text("/usr/bin/velkar", { "--minimizado" })));
        EXPECT_EQ(autostart_registered(entry), true);
        EXPECT_EQ(read(entry), autostart_entry_text("/usr/bin/velkar", { "--minimizado" }));
        // The text must not stay behind under the .part name once the write has succeeded.
        EXPECT_FALSE(std::filesystem::exists(entry.string() + ".part"));
        ASSERT_TRUE(remove_autostart_entry(entry));
        EXPECT_EQ(autostart_registered(entry), false);
        EXPECT_TRUE(remove_autostart_entry(entry)) << "removing what is not there is no failure";

        // A user who turned the entry off in the desktop's own settings has it hidden: not registered.
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nHidden=true\n";
        EXPECT_EQ(autostart_registered(entry), false);
    }

    TEST(AutostartEntry, AFolderThatCannotBeMadeGivesAFailureText)
    {
        test::TempDir temp;
        // A plain file holds the folder's name, so creating the folder fails whatever rights the
        // test runs with.
        std::ofstream(temp / "autostart") << "a file where the folder should be";
        auto written = write_autostart_entry(temp / "autostart" / "velkar.desktop", "x");
        ASSERT_FALSE(written.has_value());
        EXPECT_NE(app_error_text(written.error()).find("não foi possível criar"), std::string::npos)
            << app_error_text(written.error());
    }

    TEST(AutostartEntry, TheEntryLivesInTheUsersConfigFolder)
    {
        char const* home = std::getenv("HOME");
        char const* config = std::getenv("XDG_CONFIG_HOME");
        // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
        std::string saved_home = home ? home : "";
        std::optional<std::string> saved_config;
        if (config)
            saved_config = config;
        ::setenv("XDG_CONFIG_HOME", "/home/ana/.cfg", 1);
        EXPECT_EQ(autostart_entry_path(), "/home/ana/.cfg/autostart/velkar.desktop");
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("HOME", "/home/ana", 1);
        // Without XDG_CONFIG_HOME the path falls back to .config under HOME.
        EXPECT_EQ(autostart_entry_path(), "/home/ana/.config/autostart/velkar.desktop");
        ::setenv("HOME", saved_home.c_str(), 1);
        if (saved_config)
            ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
    }

}
}
