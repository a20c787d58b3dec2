#include "support/proc_cpu.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace velkar::test {

namespace {

    struct Stat {
        pid_t parent { 0 };
        double cpu_seconds { 0 };
    };

    // The run time of every thread of `pid`: "se.sum_exec_runtime" (milliseconds) of /proc/<pid>/task/<tid>/sched,
    // or the first field (nanoseconds) of its schedstat where that one is kept; none when neither tells.
    std::optional<double> threads_run_seconds(pid_t pid)
    {
        double total = 0;
        bool known = false;
        std::error_code error;
        for (auto const& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::ifstream sched(task.path() / "sched");
            bool found = false;
            for (std::string line; std::getline(sched, line);) {
                if (!line.starts_with("se.sum_exec_runtime"))
                    continue;
                auto colon = line.find(':');
                if (colon != std::string::npos) {
                    total += std::stod(line.substr(colon + 1)) / 1e3;
                    found = true;
                }
                break;
            }
            if (!found) {
                std::ifstream stat(task.path() / "schedstat");
                double ns = 0;
                if (stat >> ns && ns > 0) {
                    total += ns / 1e9;
                    found = true;
                }
            }
            known = known || found;
        }
        return known ? std::optional<double>(total) : std::nullopt;
    }

    // /proc/<pid>/stat: "pid (comm) state ppid ... utime stime cutime cstime ..."; comm may hold spaces and
    // parentheses, so the fields are counted from the last ")".
    bool read_stat(pid_t pid, Stat& out)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos)
            return false;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        long long values[14] {};
        fields >> state;
        for (auto& value : values)
            fields >> value;
        if (!fields)
            return false;
        // After the state: ppid (0), ..., utime (10), stime (11), cutime (12), cstime (13). The ticks are
        // hundredths of a second, too coarse for a process using 1 % of a core: the live threads' run time
        // is read to the nanosecond from the scheduler, and only what reaped children used is taken in ticks.
        double const tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        out.parent = static_cast<pid_t>(values[0]);
        out.cpu_seconds = static_cast<double>(values[12] + values[13]) / tick;
        auto const threads = threads_run_seconds(pid);
        out.cpu_seconds += threads ? *threads : static_cast<double>(values[10] + values[11]) / tick;
        return true;
    }

    std::map<pid_t, Stat> all_processes()
    {
        std::map<pid_t, Stat> found;
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
            auto const name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            Stat stat;
            if (read_stat(static_cast<pid_t>(std::stol(name)), stat))
                found.emplace(static_cast<pid_t>(std::stol(name)), stat);
        }
        return found;
    }

}

double process_cpu_seconds(pid_t pid)
{
    Stat stat;
    return read_stat(pid, stat) ? stat.cpu_seconds : 0;
}

std::vector<pid_t> descendants(pid_t root)
{
    auto const processes = all_processes();
    std::vector<pid_t> found;
    std::vector<pid_t> parents { root };
    while (!parents.empty()) {
        pid_t const parent = parents.back();
        parents.pop_back();
        for (auto const& [pid, stat] : processes) {
            if (stat.parent == parent) {
                found.push_back(pid);
                parents.push_back(pid);
            }
        }
    }
    return found;
}

double tree_cpu_seconds(pid_t root)
{
    double total = process_cpu_seconds(root);
    for (pid_t pid : descendants(root))
        total += process_cpu_seconds(pid);
    return total;
}

std::vector<pid_t> processes_named(char const* name)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto const id = entry.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name)
            found.push_back(static_cast<pid_t>(std::stol(id)));
    }
    return found;
}

}
