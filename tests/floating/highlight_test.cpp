// The click and key highlight with a fake listener on the headless desktop: labels, the filter of the
// program's own shortcuts, clicks outside the monitor, stopping with presses queued, and the overlay's cut.

#include "framework/headless/headless_backend.h"
#include "highlight/highlight.h"
#include "highlight/key_label.h"
#include "highlight/overlay_shape.h"
#include "panel/floating.h"
#include "support/memory_sink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace velkar::highlight {
namespace {

    using platform::KeyInput;

    // Each letter in mods turns on one modifier: c for Ctrl, a for Alt, s for Shift, w for Super.
    // The letters are searched for, so their order is irrelevant and an empty string means a bare
    // key.
    KeyInput key(std::uint32_t vk, std::string_view mods = "")
    {
        // The flags are filled by position, so this line depends on the order in which KeyInput
        // declares its fields.
        return KeyInput { vk, mods.find('c') != std::string_view::npos, mods.find('a') != std::string_view::npos,
            mods.find('s') != std::string_view::npos, mods.find('w') != std::string_view::npos };
    }

    TEST(KeyLabel, ShowsCombinationsAndNamedKeysButNeverTyping)
    {
        struct Case {
            KeyInput key;
            std::optional<std::string> label;
        };
        // The element type is spelled out because nested braces have no type the loop could
        // deduce. The check is an EXPECT that prints the key code, so one wrong label doesn't hide
        // the cases after it.
        for (auto const& [input, label] : std::initializer_list<Case> {
                 { key('C', "c"), "Ctrl+C" },
                 { key('S', "cs"), "Ctrl+Shift+S" },
                 { key(9, "a"), "Alt+Tab" },
                 { key(13), "Enter" },
                 { key(116, "s"), "Shift+F5" },
                 { key(32, "c"), "Ctrl+Espaço" },
                 { key('E', "ca"), std::nullopt }, // AltGr.
                 { key('E', "caw"), "Ctrl+Alt+Super+E" },
                 { key(35, "ca"), "Ctrl+Alt+End" },
                 { key(162, "c"), std::nullopt }, // Ctrl alone.
                 { key(17, "c"), std::nullopt },
                 { key(91, "w"), std::nullopt },
                 { key('A', "s"), std::nullopt }, // Typing a capital.
                 { key('A'), std::nullopt },
                 { key('7'), std::nullopt },
                 { key(96, "c"), std::nullopt }, // Numeric keypad.
                 { key(37), "\u2190" },
                 { key(40, "c"), "Ctrl+\u2193" },
                 { key(27), "Esc" },
                 { key(124), "F13" },
                 { key(135), "F24" },
                 { key('X', "w"), "Super+X" },
                 { key('1', "cs"), "Ctrl+Shift+1" },
             })
            EXPECT_EQ(key_label(input), label) << input.vk;
    }

    TEST(KeyLabel, PunctuationKeysReadAsTheirCharacter)
    {
        std::string all;
        // Ctrl is held because a bare character key counts as typing and gets no label. "Ctrl+" is
        // five characters, so substr(5) leaves just the key's own part: "Ctrl+;" adds ";" to the
        // string. The expected text therefore follows the order of the codes in this list.
        for (std::uint32_t vk : { 186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222 })
            all += key_label(key(vk, "c")).value_or("?").substr(5);
        EXPECT_EQ(all, ";=,-./`[\\]'");
    }

    TEST(KeyLabel, TheProgramsOwnShortcutsAreHiddenHoweverTheyAreWritten)
    {
        settings::HotkeySet defaults; // F9, F10, F11, Ctrl+F12.
        EXPECT_TRUE(is_own_hotkey(key(120), defaults));
        EXPECT_TRUE(is_own_hotkey(key(123, "c"), defaults));
        // The modifiers have to match exactly: a missing Ctrl here and an extra Ctrl on the next
        // line both make it a different combination, which stays visible.
        EXPECT_FALSE(is_own_hotkey(key(123), defaults));      // F12 alone.
        EXPECT_FALSE(is_own_hotkey(key(120, "c"), defaults)); // Ctrl+F9.

        settings::HotkeySet spelled;
        // Each pair holds the slot to fill and the text to parse into it. The spellings vary on
        // purpose in key names, spaces, letter case and modifier order, and the checks below show
        // that they end up equal to the plain key presses.
        for (auto [slot, text] : { std::pair { &spelled.start, "Control + Escape" },
                 std::pair { &spelled.pause, "shift+ctrl+s" }, std::pair { &spelled.stop, "Super+X" } }) {
            auto parsed = settings::parse_hotkey(text);
            // This has to be an ASSERT, since the next line dereferences the parsed value.
            ASSERT_TRUE(parsed) << text;
            *slot = *parsed;
        }
        EXPECT_TRUE(is_own_hotkey(key(27, "c"), spelled));
        EXPECT_TRUE(is_own_hotkey(key('S', "cs"), spelled));
        EXPECT_TRUE(is_own_hotkey(key('X', "w"), spelled));
        EXPECT_FALSE(is_own_hotkey(key('S', "c"), spelled));
    }

    TEST(HighlightClick, IsRelativeToTheMonitorInLogicalPixelsAndDroppedElsewhere)
    {
        // A monitor whose left edge is at x 1920, 1920 by 1080 physical pixels, with a scale of
        // 1.5. The non-zero origin and the scale make a forgotten subtraction or division show up
        // in the payloads.
        HighlightTarget target { 1920, 0, 1920, 1080, 1.5, {} };
        EXPECT_EQ(click_payload(target, platform::MouseButton::Left, 1920, 0)->dump(),
            R"({"x":0.0,"y":0.0,"button":"left"})");
        // The origin is subtracted first and the scale divided out after: (2220 - 1920) / 1.5 =
        // 200 and (301 - 0) / 1.5 = 200.67. The fraction is kept, not rounded.
        EXPECT_EQ(click_payload(target, platform::MouseButton::Right, 2220, 301)->dump(),
            R"({"x":200.0,"y":200.66666666666666,"button":"right"})");
        EXPECT_FALSE(click_payload(target, platform::MouseButton::Left, 100, 10));   // Another monitor.
        EXPECT_FALSE(click_payload(target, platform::MouseButton::Left, 3840, 10));  // dx == width.
        // The ranges are half-open, so with a height of 1080 the last row inside is 1079.
        EXPECT_FALSE(click_payload(target, platform::MouseButton::Middle, 2000, 1080));
        // The bottom right pixel still belongs to the monitor: dx is 3839 - 1920 = 1919 and dy is
        // 1079.
        EXPECT_TRUE(click_payload(target, platform::MouseButton::Middle, 3839, 1079));
    }

    TEST(OverlayShape, CoversEachRingAndTheBadgeWhileTheyShow)
    {
        OverlayShape shape(1920, 1080, 1.0);
        // Every later moment is computed from t0 and passed in, so the test steps through the
        // lifetimes without sleeping.
        auto t0 = OverlayShape::Clock::now();
        EXPECT_TRUE(shape.rectangles().empty());
        EXPECT_FALSE(shape.next_expiry());

        shape.add_ring(300, 10, t0);
        // Reads the rectangles afresh on each call, so the same helper serves after every change
        // to the shape. Right and bottom edges are exclusive.
        auto covered = [&](int x, int y) {
            for (auto const& r : shape.rectangles())
                if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
                    return true;
            return false;
        };
        EXPECT_TRUE(covered(300, 10));
        EXPECT_TRUE(covered(300 + 34, 10)); // The ring's widest frame (1.6 x 22 px).
        EXPECT_TRUE(covered(300, 10 + 34));
        // The point is about 42 px from the centre, beyond the radius of 35.2, although each
        // offset alone is below it. A single bounding square would wrongly cover it; the disc has
        // to be built from several rectangles.
        EXPECT_FALSE(covered(300 + 30, 10 + 30)); // Outside the disc, inside its square.
        EXPECT_FALSE(covered(300 + 60, 10));

        shape.show_badge("Ctrl+C", t0 + std::chrono::milliseconds(500));
        // The badge is centred horizontally and floats above the bottom edge: y 996 is inside it,
        // while y 1060 on the next line falls in the gap below.
        EXPECT_TRUE(covered(960, 1080 - 64 - 20));
        EXPECT_FALSE(covered(960, 1080 - 20));
        EXPECT_FALSE(covered(200, 1080 - 84));

        // The result tells whether anything was removed. At 700 ms the ring is still alive, so it
        // is false; by 900 ms the ring has gone and it is true.
        EXPECT_FALSE(shape.expire(t0 + std::chrono::milliseconds(700)));
        EXPECT_TRUE(shape.expire(t0 + std::chrono::milliseconds(900)));
        EXPECT_FALSE(covered(300, 10));
        // Each item has its own lifetime: the badge was shown at 500 ms, so at 900 ms it outlives
        // the ring. By 2300 ms it has expired too and the shape is empty again.
        EXPECT_TRUE(covered(960, 1080 - 64 - 20));
        EXPECT_TRUE(shape.expire(t0 + std::chrono::milliseconds(2300)));
        EXPECT_TRUE(shape.rectangles().empty());
    }

    // A listener the test feeds by hand.
    struct FakeHooks {
        std::mutex mutex;
        std::condition_variable changed;
        platform::InputSinks sinks; // Guarded by mutex.
        int started { 0 };          // Guarded by mutex.
        int stopped { 0 };          // Guarded by mutex.

        HooksFactory factory()
        {
            // The lambda keeps a pointer to this object, so the fake must outlive whatever holds
            // the factory and the hooks it creates.
            return [this](platform::InputSinks given) -> Result<std::unique_ptr<platform::InputHooks>> {
                struct Hooks final : platform::InputHooks {
                    FakeHooks* owner;
                    explicit Hooks(FakeHooks* o)
                        : owner(o)
                    {
                    }
                    ~Hooks() override
                    {
                        // Clearing the sinks under the lock means that a click or press already
                        // being delivered finishes first, and later ones find no sink and are
                        // dropped.
                        std::scoped_lock lock(owner->mutex);
                        owner->sinks = {};
                        ++owner->stopped;
                    }
                    bool mouse_installed() const override { return true; }
                    // Reporting the keyboard as not installed is what produces the warning line
                    // that the first fixture test looks for. Presses are still delivered, because
                    // the fake ignores this answer.
                    bool keyboard_installed() const override { return false; }
                };
                {
                    // The inner scope releases the mutex before the notification, so a woken
                    // waiter can take it at once.
                    std::scoped_lock lock(mutex);
                    sinks = std::move(given);
                    ++started;
                }
                changed.notify_all();
                return std::unique_ptr<platform::InputHooks>(std::make_unique<Hooks>(this));
            };
        }
        void wait_started(int count)
        {
            std::unique_lock lock(mutex);
            // Testing the count rather than a bare wake-up also covers a listener that started
            // before this call. After five seconds it gives up without failing, and the test's
            // later checks then report the missing events.
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return started >= count; });
        }
        void click(std::int32_t x, std::int32_t y)
        {
            // The sink runs with the mutex held, so it must not call back into this object: the
            // mutex isn't recursive.
            std::scoped_lock lock(mutex);
            if (sinks.click)
                sinks.click({ platform::MouseButton::Left, x, y });
        }
        void press(KeyInput const& k)
        {
            std::scoped_lock lock(mutex);
            if (sinks.key)
                sinks.key(k);
        }
    };

    class Highlight : public testing::Test {
    protected:
        void SetUp() override
        {
            // The sink writes into m_lines, which the fixture shares, so that a test can read the
            // log after draining the writer.
            m_writer = std::make_shared<log::Writer>(std::make_unique<test::MemorySink>(m_lines), log::system_now_us);
            // The writer that was active before is kept, and TearDown puts it back, so later tests
            // don't log into this fixture's memory.
            m_previous = log::install(m_writer, log::Filter::parse("info"));
            framework::Context context;
            framework::WindowOptions main;
            main.label = "main";
            context.config.windows.push_back(main);
            framework::Builder builder;
            auto built = builder.build(std::move(context), m_backend);
            ASSERT_TRUE(built.has_value());
            m_app.emplace(std::move(*built));
            m_backend->launch();
        }
        void TearDown() override
        {
            m_writer->stop();
            log::install(m_previous, log::Filter::parse("info"));
        }

        std::vector<std::string> emitted()
        {
            std::vector<std::string> out;
            // Event name and JSON payload are joined by a space, so one comparison checks names,
            // contents and order. A text payload keeps its JSON quotes.
            for (auto const& e : m_backend->emitted())
                out.push_back(e.event + " " + e.payload_json);
            return out;
        }

        // With its origin at 0,0 and a scale of 1.0, physical and logical coordinates are the same
        // numbers in these tests.
        platform::MonitorInfo m_monitor { 0, "", 0, 0, 1920, 1080, 1.0 };
        std::shared_ptr<std::vector<std::string>> m_lines = std::make_shared<std::vector<std::string>>();
        std::shared_ptr<log::Writer> m_writer;
        std::shared_ptr<log::Writer> m_previous;
        std::shared_ptr<framework::headless::HeadlessBackend> m_backend
            = std::make_shared<framework::headless::HeadlessBackend>();
        std::optional<framework::App> m_app;
        // The controls are locals of each test body and so are destroyed before this member, which
        // their factory points to.
        FakeHooks m_hooks;
    };

    TEST_F(Highlight, PressesBecomeEventsUntilStopAndQueuedOnesAreStillDelivered)
    {
        auto app = m_app->handle();
        HighlightControls controls(m_hooks.factory());
        controls.start(app, true, true, settings::HotkeySet {}, m_monitor);
        // Both flags are false here, so if this call took effect the clicks and keys expected
        // further down would be missing.
        controls.start(app, false, false, settings::HotkeySet {}, m_monitor); // Already running: ignored.
        m_backend->pump();
        auto overlay = m_backend->window_state("destaque");
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->options.url, "index.html#/destaque");
        EXPECT_EQ(overlay->title, "Destaque de cliques e teclas");
        EXPECT_TRUE(overlay->options.popup);
        EXPECT_TRUE(overlay->options.transparent);
        EXPECT_FALSE(overlay->options.focus);
        EXPECT_TRUE(overlay->ignore_cursor_events);
        // The highlight thread may already have posted its first cut (none, with a compositing manager).
        auto operations = overlay->operations;
        if (!operations.empty() && operations.back() == "set_shape none")
            operations.pop_back();
        // The order matters: the window is placed, sized and made transparent to the cursor before
        // it is shown.
        EXPECT_EQ(operations,
            (std::vector<std::string> { "set_position 0,0", "set_size 1920x1080", "set_ignore_cursor_events true",
                "show" }));

        // Until the listener has started there are no sinks, and the fake would drop the input
        // below.
        m_hooks.wait_started(1);
        m_hooks.click(300, 10);
        m_hooks.press(key('A'));          // Typing: not shown.
        m_hooks.press(key('C', "c"));
        m_hooks.press(key(120));          // The start shortcut F9: not shown.
        m_hooks.press(key(123));          // F12.
        m_hooks.click(-5, 10);            // Another monitor.
        // Stopping straight after the presses, with no pump in between, leaves them queued. The
        // pump that follows must still deliver them.
        controls.stop(app);
        EXPECT_FALSE(controls.running());
        m_backend->pump();
        // Six inputs give three events, in the order they were made; the other three are filtered
        // out.
        EXPECT_EQ(emitted(),
            (std::vector<std::string> { R"(highlight://click {"x":300.0,"y":10.0,"button":"left"})",
                R"(highlight://key "Ctrl+C")", R"(highlight://key "F12")" }));
        EXPECT_FALSE(app.window("destaque"));
        EXPECT_EQ(m_hooks.stopped, 1);
        // The log has to be drained before its lines are read.
        m_writer->drain();
        ASSERT_EQ(m_lines->size(), 1u);
        EXPECT_NE(m_lines->front().find("WARN velkar_lib::highlight::win: ganchos de mouse/teclado: mouse=true teclado=false"),
            std::string::npos);
        controls.stop(app); // Nothing running: nothing happens.
    }

    TEST_F(Highlight, KeysOffForwardsNoKeysWhileClicksStillArrive)
    {
        auto app = m_app->handle();
        HighlightControls controls(m_hooks.factory());
        controls.start(app, true, false, settings::HotkeySet {}, m_monitor);
        m_hooks.wait_started(1);
        // The key comes before the click, so a forwarded key would appear ahead of the click in
        // the list.
        m_hooks.press(key('C', "c"));
        m_hooks.click(1, 2);
        controls.stop(app);
        m_backend->pump();
        EXPECT_EQ(emitted(), (std::vector<std::string> { R"(highlight://click {"x":1.0,"y":2.0,"button":"left"})" }));
    }

    TEST_F(Highlight, WithoutACompositorTheOverlayIsCutToWhatItDraws)
    {
        // Set before start, so that the overlay is created for a desktop without compositing.
        m_backend->set_composited(false);
        auto app = m_app->handle();
        HighlightControls controls(m_hooks.factory());
        controls.start(app, true, true, settings::HotkeySet {}, m_monitor);
        m_backend->pump();
        m_hooks.wait_started(1);
        // Shown only after being cut to nothing.
        auto ops = m_backend->window_state("destaque")->operations;
        auto cut = std::find(ops.begin(), ops.end(), "set_shape 0");
        auto show = std::find(ops.begin(), ops.end(), "show");
        // If the cut is missing, find returns the end of the list and the comparison fails, so
        // this also proves that the cut took place.
        EXPECT_TRUE(cut < show);

        m_hooks.click(300, 10);
        // The cut is posted from the highlight thread, so the loop pumps and looks again, for
        // about a second at most, instead of relying on one fixed wait.
        for (int i = 0; i < 200; ++i) {
            m_backend->pump();
            auto shape = m_backend->window_state("destaque")->shape;
            if (shape && !shape->empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        auto shape = m_backend->window_state("destaque")->shape;
        ASSERT_TRUE(shape && !shape->empty());
        // The margin of 40 leaves a little room around the ring's 35.2 px radius. The rectangles
        // must stay within x 260 to 340 and y -30 to 50.
        for (auto const& r : *shape)
            EXPECT_TRUE(r.x >= 300 - 40 && r.x + r.width <= 300 + 40 && r.y >= 10 - 40 && r.y + r.height <= 10 + 40);
        // The ring goes, and so does its cut.
        for (int i = 0; i < 300; ++i) {
            m_backend->pump();
            // An empty shape means cut to nothing, which differs from having no shape set. The
            // loop waits for the former, for about three seconds at most.
            if (m_backend->window_state("destaque")->shape->empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(m_backend->window_state("destaque")->shape->empty());
        controls.stop(app);
    }

    TEST_F(Highlight, StartingAndStoppingRightAwayNeverHangs)
    {
        auto app = m_app->handle();
        HighlightControls controls(m_hooks.factory());
        // Stop follows start with no wait, so it can arrive at any point of the thread's start-up.
        // Repeating it 200 times gives different timings a chance to occur.
        for (int i = 0; i < 200; ++i) {
            controls.start(app, true, true, settings::HotkeySet {}, m_monitor);
            controls.stop(app);
        }
        m_backend->pump();
        // The two counts are compared with each other, not with 200, so a round that stops before
        // its listener exists is accepted. What matters is that every listener created was also
        // destroyed.
        EXPECT_EQ(m_hooks.started, m_hooks.stopped);
        EXPECT_FALSE(app.window("destaque"));
    }

}
}
