// Start-up time: from spawning the program to its "Velkar 0.1.0 iniciado" log line, under Xvfb with a private
// home, against a bare GTK + WebKitGTK process that opens one window with a web view and reaches its first idle
// moment, in the same run. The ratio says what the program adds to the toolkit's own start.
//
//   bench_startup [runs, default 5]

#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string read_all(std::filesystem::path const& folder)
{
    std::string text;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path());
        std::stringstream s;
        s << in.rdbuf();
        text += s.str();
    }
    return text;
}

pid_t spawn(std::vector<std::string> env, std::function<void()> child)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        for (auto& entry : env)
            ::putenv(entry.data());
        child();
        ::_exit(0);
    }
    return pid;
}

void end(pid_t pid)
{
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Seconds from spawn to the started line; negative when it never came.
double program_once()
{
    velkar::test::TempDir home("velkar-bench");
    for (auto const* sub : { "data", "state", "config", "runtime" })
        std::filesystem::create_directories(home / sub);
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    std::vector<std::string> env = { "HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_STATE_HOME=" + (home / "state").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "VLK_FFMPEG=/usr/bin/ffmpeg", "NO_AT_BRIDGE=1" };
    std::string binary = std::string(VELKAR_BINARY_DIR) + "/velkar";
    auto logs = home / "state" / "br.com.velkar.app" / "logs";

    auto start = Clock::now();
    pid_t pid = spawn(env, [&] {
        char* argv[] = { binary.data(), nullptr };
        ::execv(binary.c_str(), argv);
    });
    double seconds = -1;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (read_all(logs).find("Velkar 0.1.0 iniciado") != std::string::npos) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    end(pid);
    return seconds;
}

// Seconds from fork to the bare toolkit's first idle moment with a web view on screen.
double bare_once()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    auto start = Clock::now();
    pid_t pid = spawn({ "NO_AT_BRIDGE=1" }, [&] {
        if (!gtk_init_check(nullptr, nullptr))
            ::_exit(1);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
        GtkWidget* view = webkit_web_view_new();
        gtk_container_add(GTK_CONTAINER(window), view);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<html><body></body></html>", nullptr);
        gtk_widget_show_all(window);
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer fd) -> gboolean {
                [[maybe_unused]] auto written = ::write(GPOINTER_TO_INT(fd), "x", 1);
                return G_SOURCE_REMOVE;
            },
            GINT_TO_POINTER(fds[1]), nullptr);
        gtk_main();
    });
    ::close(fds[1]);
    char c;
    double seconds = ::read(fds[0], &c, 1) == 1 ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
    ::close(fds[0]);
    end(pid);
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    velkar::test::Xvfb::shared();
    std::vector<double> program;
    std::vector<double> bare;
    for (int i = 0; i < runs; ++i) {
        program.push_back(program_once());
        bare.push_back(bare_once());
    }
    if (std::any_of(program.begin(), program.end(), [](double s) { return s < 0; })) {
        std::fprintf(stderr, "the program did not reach its started line\n");
        return 1;
    }
    double ours = median(program);
    double base = median(bare);
    std::printf("runs %d: to \"Velkar 0.1.0 iniciado\" %.3f s, bare GTK + WebKitGTK window %.3f s, ratio %.2f\n", runs,
        ours, base, ours / base);
    return 0;
}
