// The XInput2 listener under a private Xvfb, driven by xdotool through XTest as a user's presses would be.

#include "platform/input_hooks.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace velkar::platform {
namespace {

    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<ClickInput> clicks;
        std::vector<KeyInput> keys;

        InputSinks sinks()
        {
            return { [this](ClickInput const& c) {
                        std::scoped_lock lock(mutex);
                        clicks.push_back(c);
                        changed.notify_all();
                    },
                [this](KeyInput const& k) {
                    std::scoped_lock lock(mutex);
                    keys.push_back(k);
                    changed.notify_all();
                } };
        }
        template<typename Fn>
        bool wait_for(Fn&& done)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(5), [&] { return done(); });
        }
    };

    void xdotool(std::string const& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

    TEST(InputHooks, SeeClicksAndKeysOfTheWholeDesktopWithTheirModifiers)
    {
        test::Xvfb::shared();
        Seen seen;
        auto hooks = start_input_hooks(seen.sinks());
        ASSERT_TRUE(hooks) << app_error_text(hooks.error());
        EXPECT_TRUE((*hooks)->mouse_installed());
        EXPECT_TRUE((*hooks)->keyboard_installed());

        xdotool("mousemove 300 10 click 1");
        xdotool("mousemove 500 400 click 3 click 2 click 4");
        ASSERT_TRUE(seen.wait_for([&] { return seen.clicks.size() >= 3; }));
        xdotool("key ctrl+c");
        xdotool("key ctrl+shift+s super+x alt+Tab F5 KP_1");  // The keypad key has no code: nothing arrives.
        xdotool("type ab1");
        ASSERT_TRUE(seen.wait_for([&] { return seen.keys.size() >= 13; })) << seen.keys.size();
        hooks->reset();

        std::scoped_lock lock(seen.mutex);
        ASSERT_EQ(seen.clicks.size(), 3u); // The wheel (button 4) is not a click.
        EXPECT_EQ(seen.clicks[0].button, MouseButton::Left);
        EXPECT_EQ(seen.clicks[0].x, 300);
        EXPECT_EQ(seen.clicks[0].y, 10);
        EXPECT_EQ(seen.clicks[1].button, MouseButton::Right);
        EXPECT_EQ(seen.clicks[1].x, 500);
        EXPECT_EQ(seen.clicks[1].y, 400);
        EXPECT_EQ(seen.clicks[2].button, MouseButton::Middle);

        // Presses other than the modifier and lock keys themselves, in order.
        std::vector<KeyInput> presses;
        for (auto const& k : seen.keys)
            if (!(k.vk >= 160 && k.vk <= 165) && k.vk != 91 && k.vk != 92 && k.vk != 144) // xdotool toggles NumLock for the keypad.
                presses.push_back(k);
        std::vector<KeyInput> expected {
            { 'C', true, false, false, false },
            { 'S', true, false, true, false },
            { 'X', false, false, false, true },
            { 9, false, true, false, false },
            { 116, false, false, false, false },
            { 'A', false, false, false, false },
            { 'B', false, false, false, false },
            { '1', false, false, false, false },
        };
        EXPECT_EQ(presses, expected);
    }

    TEST(InputHooks, StartAndStopTwoHundredTimesWithoutHanging)
    {
        test::Xvfb::shared();
        auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i) {
            auto hooks = start_input_hooks({});
            ASSERT_TRUE(hooks);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    }

    TEST(InputHooks, KeysymsMapToTheProgramsKeyCodes)
    {
        struct Case {
            std::uint64_t keysym;
            std::optional<std::uint32_t> vk;
        };
        for (auto [keysym, vk] : std::initializer_list<Case> { { XK_a, 'A' }, { XK_Z, 'Z' }, { XK_0, '0' },
                 { XK_F1, 112 }, { XK_F24, 135 }, { XK_Return, 13 }, { XK_KP_Enter, 13 }, { XK_Escape, 27 },
                 { XK_space, 32 }, { XK_Prior, 33 }, { XK_Next, 34 }, { XK_Left, 37 }, { XK_Down, 40 },
                 { XK_Print, 44 }, { XK_Delete, 46 }, { XK_KP_0, 96 }, { XK_KP_9, 105 }, { XK_semicolon, 186 },
                 { XK_apostrophe, 222 }, { XK_grave, 192 }, { XK_Control_R, 163 }, { XK_Super_L, 91 },
                 { XK_ISO_Level3_Shift, 165 }, { XK_ccedilla, std::nullopt } })
            EXPECT_EQ(virtual_key_of_keysym(keysym), vk) << keysym;
    }

}
}
