#pragma once

// The real program driven through its pages: the test-only build `velkar_page_driver` (tests/page_driver/) as a
// child, with a private home, running scripts in its windows and answering what they return.

#include "core/child_process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkar::test {

/// What a page script answered: its value, or the text of what it threw.
struct ScriptResult {
    bool ok { false };
    nlohmann::ordered_json value;
    std::string error;
};

class DrivenProgram {
public:
    /// Folders below `home`: data, state, config, runtime; the system's FFmpeg and software drawing. Nothing
    /// runs before start().
    explicit DrivenProgram(std::filesystem::path home);
    ~DrivenProgram();
    DrivenProgram(DrivenProgram const&) = delete;
    DrivenProgram& operator=(DrivenProgram const&) = delete;

    /// Environment entries for the program, on top of the test's own and of the private folders.
    void set_env(std::string name, std::string value);

    /// Starts the program and waits until the main window's page answers; false (with the reason in
    /// failure()) when it does not within the time.
    bool start(std::chrono::seconds timeout = std::chrono::seconds(60));
    /// Ends it as a user would see it end: the driver closes its input and the program exits; killed if it
    /// hangs. Its exit status, or none when it had to be killed.
    std::optional<int> stop(std::chrono::seconds timeout = std::chrono::seconds(20));

    /// Runs `script` as the body of an async function in the page of `window`.
    ScriptResult run(std::string const& script, std::chrono::seconds timeout = std::chrono::seconds(60),
        std::string const& window = "main");

    std::filesystem::path const& home() const { return m_home; }
    /// The program's process id while it runs; -1 otherwise.
    pid_t pid() const { return m_child ? m_child->pid() : -1; }
    std::filesystem::path log_dir() const;
    std::string log_text() const;
    std::string const& failure() const { return m_failure; }

private:
    std::optional<nlohmann::ordered_json> read_line(std::chrono::steady_clock::time_point deadline);

    std::filesystem::path m_home;
    std::vector<std::pair<std::string, std::string>> m_env;
    std::optional<ChildProcess> m_child;
    UniqueFd m_in;
    UniqueFd m_out;
    std::string m_buffer;
    long long m_next_id { 1 };
    std::string m_failure;
};

/// A child on the test's display that lives as long as the test (a window manager, a window to record).
std::optional<ChildProcess> spawn_on_display(std::string program, std::vector<std::string> args);

/// Runs a script that must succeed (a failure is reported with the program's log); its value.
nlohmann::ordered_json page_value(
    DrivenProgram& program, std::string const& script, std::chrono::seconds timeout = std::chrono::seconds(120));

/// The whole display as a picture in the build's screenshots folder, for a person to look at.
void screenshot(std::string const& name);

/// Helpers that page scripts start with: sleep, until (poll a condition), text lookups, clicks and field changes
/// that go through the page's own event handlers.
extern char const* const PAGE_HELPERS;

}
