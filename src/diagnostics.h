#pragma once

// The help page's system check: eight checks in a fixed order, seven facts about the installation
// and the same as a plain-text report. Every outside fact comes in through DiagnosticsEnv so the
// checks can be run against fakes.

#include "capture/encoders.h"
#include "core/error.h"
#include "platform/audio.h"
#include "settings/hotkey.h"
#include "settings/record.h"

#include <nlohmann/json.hpp>

#include <memory>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkar::capture {
struct CaptureService;
}

namespace velkar::framework {
class AppHandle;
}

namespace velkar::settings {
struct SettingsStore;
}

namespace velkar::diagnostics {

enum class CheckStatus : std::uint8_t { Ok = 0, Warn = 1, Error = 2 };

/// "ok", "warn", "error".
std::string_view status_text(CheckStatus status);
/// "[OK]", "[ATENÇÃO]", "[ERRO]".
std::string_view status_tag(CheckStatus status);

struct Check {
    std::string id;
    std::string title;
    CheckStatus status { CheckStatus::Ok };
    std::string detail;
    std::optional<std::string> fix;

    bool operator==(Check const&) const = default;
};

using InfoPair = std::pair<std::string, std::string>;

struct DiagnosticsReport {
    std::vector<Check> checks;
    std::vector<InfoPair> info;
    std::string text;
};

/// {"checks":[{"id","title","status","detail","fix"}...],"info":[[label,value]...],"text"}.
nlohmann::ordered_json report_json(DiagnosticsReport const& report);
/// The plain-text report: header, the facts, an empty line, one or two lines per check.
std::string report_text(std::vector<InfoPair> const& info, std::vector<Check> const& checks);

/// What the system says about itself, in the form the OS check reads.
struct OsVersion {
    /// The product name ("Windows 10 Pro", or the distribution's PRETTY_NAME); none when unreadable.
    std::optional<std::string> product_name;
    /// The Windows build number text, or the Linux kernel release.
    std::optional<std::string> build;
    /// Windows' DisplayVersion ("22H2"); on Linux the kernel release again, for the facts.
    std::optional<std::string> display_version;
    /// The facts come from a Linux system (os-release and uname), not from the Windows registry.
    bool linux_system { false };
};

/// The value of `name` in the output of `reg query ... /v name`: the first line whose first word is
/// the name and that has at least three words, without its type word, the rest joined by spaces.
std::optional<std::string> parse_reg_query_value(std::string_view output, std::string_view name);

/// Everything a run reads besides the settings.
struct DiagnosticsEnv {
    std::filesystem::path ffmpeg_path;
    /// Runs a program hidden; its standard output (lossy UTF-8) only when it exited with code 0.
    std::function<std::optional<std::string>(std::filesystem::path const&, std::vector<std::string> const&)> run_hidden_capture;
    bool encoders_ready { false };
    std::vector<capture::EncoderInfo> encoders;
    std::function<std::optional<std::uint64_t>(std::filesystem::path const&)> disk_free_bytes;
    std::function<std::expected<platform::AudioEndpoints, std::string>()> audio_devices;
    /// Whether the global-shortcut facility has that shortcut registered now.
    std::function<bool(settings::Hotkey const&)> hotkey_registered;
    OsVersion os;
    /// The web engine's version, "?" when unknown.
    std::string web_engine_version { "?" };
    /// Interrupted sessions in the recordings folder (the running one not counted).
    std::function<std::size_t(std::filesystem::path const&)> orphan_sessions;
    std::optional<std::filesystem::path> log_dir;
    std::optional<std::filesystem::path> data_dir;
};

// The checks one by one.
/// Check 1 and the version it found (for the facts).
std::pair<Check, std::optional<std::string>> check_ffmpeg(std::optional<std::string> const& version_output);
Check check_ffprobe(std::filesystem::path const& ffprobe);
Check check_encoders(bool ready, std::vector<capture::EncoderInfo> const& encoders, std::string const& preferred);
Check check_folder(std::filesystem::path const& folder, std::uint32_t disk_warn_mb, std::uint32_t disk_stop_mb,
    std::function<std::optional<std::uint64_t>(std::filesystem::path const&)> const& disk_free_bytes);
Check check_audio(std::expected<platform::AudioEndpoints, std::string> const& devices);
Check check_hotkeys(settings::Settings const& settings, std::function<bool(settings::Hotkey const&)> const& registered);
/// Check 7 and the product name it settled on (for the facts).
std::pair<Check, std::string> check_os(OsVersion const& os);
Check check_sessions(std::size_t interrupted);

/// Runs the eight checks in order and assembles the report. Nothing in here fails the run.
DiagnosticsReport build_report(settings::Settings const& settings, DiagnosticsEnv const& env);

/// How long a run waits for the main thread to say which shortcuts are registered; past it they
/// count as not registered and the run goes on.
inline constexpr std::chrono::seconds SHORTCUT_QUERY_WAIT { 5 };

/// Gathers the facts of this machine (child processes, the sound service, one trip to the main thread for
/// the shortcuts) and runs the checks. Blocks: call it on the blocking pool.
Result<DiagnosticsReport> run_checks(settings::SettingsStore& store, std::shared_ptr<capture::CaptureService> service,
    framework::AppHandle const* app);

}
