// list_sources against a real X server: the monitors from XRandR and the window list through the capture filter.

#include "commands/shell_commands.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

// Last: Xlib defines macros (None, Bool, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velkar::commands {
namespace {

    // Another program's window, made by a child process with plain Xlib (so it carries no pid of ours).
    class ForeignWindow {
    public:
        // Returns once the child has mapped its window and written a byte to ready. If the child
        // cannot open the display, its exit closes the pipe and the read below returns 0, so the
        // parent does not hang.
        ForeignWindow(std::string const& title, int width, int height)
        {
            int ready[2];
            int release[2];
            if (::pipe(ready) != 0 || ::pipe(release) != 0)
                std::abort();
            m_pid = ::fork();
            if (m_pid == 0) {
                ::close(ready[0]);
                ::close(release[1]);
                // The child opens a connection of its own, since one inherited through fork would
                // be shared with the parent. It leaves through _exit, which skips the exit
                // handlers and destructors copied from the test program.
                Display* display = XOpenDisplay(nullptr);
                if (!display)
                    ::_exit(1);
                Window window
                    = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, width, height, 0, 0, 0);
                XStoreName(display, window, title.c_str());
                XMapWindow(display, window);
                // Waits until the server has handled the requests, so the window exists before the
                // parent is told.
                XSync(display, False);
                [[maybe_unused]] auto written = ::write(ready[1], "x", 1);
                char c;
                [[maybe_unused]] auto got = ::read(release[0], &c, 1);
                XCloseDisplay(display);
                ::_exit(0);
            }
            ::close(ready[1]);
            ::close(release[0]);
            m_release = release[1];
            char c;
            [[maybe_unused]] auto got = ::read(ready[0], &c, 1);
            ::close(ready[0]);
        }

        // Closing the pipe ends the child's blocking read and lets it exit; waiting first would
        // block forever.
        ~ForeignWindow()
        {
            ::close(m_release);
            ::waitpid(m_pid, nullptr, 0);
        }

    private:
        pid_t m_pid { -1 };
        int m_release { -1 };
    };

    TEST(ListSourcesOnX, ListsTheScreenAndOnlyOtherProgramsWindowsThatCanBeCaptured)
    {
        // Comes before GTK and the children, which both find the display through the environment.
        test::Xvfb::shared();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // One of our own windows: never offered.
        GtkWidget* own = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(own), "Velkar");
        gtk_window_set_default_size(GTK_WINDOW(own), 640, 480);
        gtk_widget_show_all(own);
        while (gtk_events_pending())
            gtk_main_iteration();

        // Later children inherit the release pipes of earlier ones. Destruction in reverse order
        // makes this work: by the time this window's pipe is closed, the other two children have
        // exited and hold no copy of it.
        ForeignWindow editor("Editor de texto", 500, 400);
        // One pixel under the accepted width of 100; the next window has a good size but a title
        // of spaces only.
        ForeignWindow narrow("Estreita", 99, 400);
        ForeignWindow blank("   ", 500, 400);

        auto services = platform_shell_services();
        // Jobs run inline, so answer is filled when dispatch returns and may be captured by
        // reference.
        Dispatcher dispatcher(command_table(), std::make_shared<CommandEnv>(CommandEnv { {}, services }),
            [](std::function<void()> job) { job(); });
        std::string answer;
        ASSERT_TRUE(dispatcher.dispatch({ "list_sources", ordered_json::object(), nullptr,
            [&](Result<ordered_json> r) { answer = r ? r->dump() : app_error_text(r.error()); } }));
        auto reply = ordered_json::parse(answer);

        ASSERT_EQ(reply["monitors"].size(), 1u) << answer;
        auto const& monitor = reply["monitors"][0];
        EXPECT_EQ(monitor["index"], 0);
        EXPECT_FALSE(monitor["name"].get<std::string>().empty());
        EXPECT_EQ(monitor["x"], 0);
        EXPECT_EQ(monitor["y"], 0);
        EXPECT_EQ(monitor["width"], 1920);
        EXPECT_EQ(monitor["height"], 1080);

        std::vector<std::string> titles;
        for (auto const& window : reply["windows"]) {
            titles.push_back(window["title"]);
            EXPECT_NE(window["hwnd"].get<std::string>(), "0");
        }
        EXPECT_EQ(titles, std::vector<std::string> { "Editor de texto" }) << answer;

        gtk_widget_destroy(own);
        while (gtk_events_pending())
            gtk_main_iteration();
    }

}
}
