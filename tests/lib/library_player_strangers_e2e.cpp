// The real program under Xvfb plays a recording in "Minhas gravações" while local strangers hold more
// connections at its video listener than it serves at once: 200 that send nothing and 40 that trickle a request
// head, each opened again when the listener closes it.

#include "support/loopback_strangers.h"
#include "support/media_clips.h"
#include "support/page_driver.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace velkar {
namespace {

    using namespace std::chrono_literals;
    using Json = nlohmann::ordered_json;

    TEST(LibraryPlayerE2e, PlaysAndSeeksWhileStrangersHoldTheVideoListener)
    {
        test::Xvfb::shared();
        auto& pulse = test::PulseServer::shared();
        test::TempDir home("velkar-player-e2e");
        // The folder is created and filled before the program starts. Its accented name takes the
        // saved path through non-ASCII text.
        auto const out = home.path() / "gravações";
        std::filesystem::create_directories(out);
        // The clip lasts 6.0 seconds, so the later seek to 4.5 lands inside it with 1.5 seconds
        // left to play.
        test::make_clip(out / "Aula 1.mp4", { .seconds = 6.0, .audio = false, .size = "640x360" });

        test::DrivenProgram program(home.path());
        program.set_env("PULSE_SERVER", pulse.address());
        ASSERT_TRUE(program.start()) << program.failure();

        // `dump()` turns the path into a quoted and escaped JavaScript string literal, so it can
        // be spliced into the script. The script hands back the media address because its port is
        // needed for the strangers.
        auto base = test::page_value(program,
            R"JS(
await go('Configurações', 'Configurações');
const folder = await until('o formulário', () => field('Pasta das gravações'));
setField(folder, )JS"
                + Json(out.string()).dump() + R"JS();
await click('button', 'Salvar');
await until('a resposta', () => hasText('Configurações salvas.') || document.querySelector('[role=alert]'));
if (document.querySelector('[role=alert]')) throw new Error(document.querySelector('[role=alert]').textContent);
return window.__velkar.mediaBase;
)JS");
        ASSERT_TRUE(base.is_string()) << base.dump();
        auto const address = base.get<std::string>();
        std::string const prefix = "http://127.0.0.1:";
        ASSERT_TRUE(address.starts_with(prefix)) << address;
        auto const port = static_cast<std::uint16_t>(std::stoi(address.substr(prefix.size())));

        // Held in an optional so that the connections can be dropped by `reset()` before the
        // program is asked to stop.
        std::optional<test::LoopbackStrangers> strangers;
        strangers.emplace(port, 200, 40);
        std::this_thread::sleep_for(500ms); // They connect first.

        auto played = test::page_value(program, R"JS(
await go('Minhas gravações', 'Minhas gravações');
await until('a gravação', () => all('article').length === 1);
const v = await playFirstAndSeek(4.5);
return { fromBase: v.src.startsWith(window.__velkar.mediaBase), error: v.error && v.error.code, at: v.currentTime };
)JS");
        ASSERT_TRUE(played.contains("fromBase")) << played.dump();
        EXPECT_EQ(played["fromBase"], true) << played.dump();
        // The script yields null when the video element has no error and the numeric media error
        // code otherwise.
        EXPECT_TRUE(played["error"].is_null()) << played.dump();
        // Read before `reset()`, which destroys the object that keeps the count.
        EXPECT_EQ(strangers->answered(), 0u);
        strangers.reset();
        EXPECT_EQ(program.stop(), 0);
    }

}
}
