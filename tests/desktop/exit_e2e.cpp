// The real program under Xvfb, ended right after a stop: the finished session's folder, moved aside and being
// removed behind the answer, is gone before the program ends; and one that an earlier run left half removed is
// removed at the next start.

#include "desktop/desktop_program.h"

#include <gtest/gtest.h>

namespace velkar {
namespace {

    using namespace test;

    TEST(ExitE2e, AnExitRightAfterAStopLeavesNoSessionFolderBehind)
    {
        Home home;
        auto const abandoned = home.recordings() / ".vlk-apagar-20240101-000000";
        std::filesystem::create_directories(abandoned / "sub");
        std::ofstream(abandoned / "seg_0001.mkv") << "old";
        std::ofstream(abandoned / "sub" / "seg_0002.mkv") << "old";

        Process first(home, {});
        ASSERT_TRUE(wait_until([&] { return home.logged("encoders: "); }, 60s)) << home.log_text();
        EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(abandoned); }, 20s)) << home.log_text();

        press("F9");
        ASSERT_TRUE(wait_until([&] { return home.entries(".vlk-sessao-").size() == 1; }, 20s)) << home.log_text();
        auto const session = home.entries(".vlk-sessao-").front();
        // Entries enough that the removal takes a while, as a long recording's segments do on a slow disk.
        for (int i = 0; i < 100'000; ++i)
            std::ofstream(session / ("x" + std::to_string(i)));
        press("F11");
        ASSERT_TRUE(wait_until([&] { return home.entries("Gravacao", ".mp4").size() == 1; }, 60s)) << home.log_text();

        Process second(home, { "--sair" });
        EXPECT_EQ(second.wait_exit(20s), 0);
        EXPECT_EQ(first.wait_exit(60s), 0) << home.log_text();
        EXPECT_TRUE(home.entries(".vlk-apagar-").empty()) << home.log_text();
        EXPECT_TRUE(home.entries(".vlk-sessao-").empty());
        EXPECT_EQ(home.entries("Gravacao", ".mp4").size(), 1u);
    }

}
}
