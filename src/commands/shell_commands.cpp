/*
 * Serves the page's general needs: the capture sources, settings, disk space, folders, leftover
 * sessions and links to the web. The desktop is reached through the function members of
 * ShellServices, some of which may be unset and then have a default. Links pass check_external_url
 * before anything is opened, and it relies on the small text helpers at the top. When a folder or
 * video cannot be shown, the technical cause goes to the log and the page gets a message with the
 * path.
 */
#include "commands/shell_commands.h"

#include "capture/recovery.h"
#include "capture/service.h"
#include "commands/app_state.h"
#include "core/system_text.h"
#include "core/utf8.h"
#include "logging.h"
#include "platform/shell.h"
#include "settings/record.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace velkar::commands {

namespace {

    constexpr std::string_view VERSION = "0.1.0";
    constexpr std::string_view LOG_TARGET = "velkar_lib::commands";

    // YouTube and its short links, WhatsApp and its short links, Telegram and its short links.
    constexpr std::array<std::string_view, 6> ALLOWED_DOMAINS {
        "youtube.com",
        "youtu.be",
        "whatsapp.com",
        "wa.me",
        "telegram.org",
        "t.me",
    };

    // Decodes one UTF-8 code point at `pos`; an invalid sequence yields U+FFFD for one byte.
    char32_t next_code_point(std::string_view text, std::size_t& pos)
    {
        // Needs pos < text.size(); the callers' loops see to that. The position moves forward on
        // every path, so those loops end.
        auto byte = static_cast<unsigned char>(text[pos]);
        // The high bits of the first byte give the length: 0 means one byte, 110 two, 1110 three,
        // 11110 four. Anything else, such as a stray continuation byte, gives 0 and is invalid.
        int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || pos + length > text.size()) {
            ++pos;
            return 0xFFFD;
        }
        // The mask drops the length bits of the first byte. For C2 A0 the length is 2, so C2 & 1F
        // is 2; shifted by six bits it is 80 (hex), and the low bits of A0 add 20, giving U+00A0.
        char32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            auto continuation = static_cast<unsigned char>(text[pos + i]);
            if ((continuation & 0xC0) != 0x80) {
                // Only the first byte is skipped, so the byte that broke the sequence is read next
                // as a possible start of its own.
                ++pos;
                return 0xFFFD;
            }
            code = (code << 6) | (continuation & 0x3F);
        }
        pos += length;
        return code;
    }

    // Unicode White_Space.
    bool is_unicode_space(char32_t c)
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
            || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    }

    // C0 controls, DEL and the C1 range.
    bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

    // Trims Unicode white space at both ends.
    std::string_view trim_unicode(std::string_view text)
    {
        std::size_t begin = 0;
        while (begin < text.size()) {
            // A trial position: begin moves only once the character has proved to be white space.
            std::size_t next = begin;
            if (!is_unicode_space(next_code_point(text, next)))
                break;
            begin = next;
        }
        // The end is found by reading forward, since the decoder cannot step back through UTF-8.
        // content_end stays just after the last character that is not a space: " a b " gives begin
        // 1 and content_end 4, so "a b". Text of white space alone gives an empty view.
        std::size_t end = begin;
        std::size_t content_end = begin;
        while (end < text.size()) {
            char32_t c = next_code_point(text, end);
            if (!is_unicode_space(c))
                content_end = end;
        }
        return text.substr(begin, content_end - begin);
    }

    // Changes A to Z only and ignores the locale; other bytes stay as they are.
    std::string ascii_lower(std::string_view text)
    {
        std::string lower(text);
        for (auto& c : lower) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }

    bool host_is_allowed(std::string_view host)
    {
        for (auto domain : ALLOWED_DOMAINS) {
            if (host == domain)
                return true;
            if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
                return true;
        }
        return false;
    }

    // Upper case is missing on purpose of the order: check_external_url lowers the host first.
    // Non-ASCII letters, "%" and brackets are refused too, so an IPv6 address does not pass.
    bool is_host_char(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    }

    // Labels of 1 to 63 characters, none beginning or ending with "-" (".youtube.com", "-.youtube.com" are no
    // host a browser would open as given).
    bool has_well_formed_labels(std::string_view host)
    {
        for (std::size_t start = 0;;) {
            auto end = host.find('.', start);
            auto label = host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            // The empty test has to come first, as front() and back() need a character. It also
            // refuses a trailing dot: "youtube.com." ends in an empty label.
            if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
                return false;
            if (end == std::string_view::npos)
                return true;
            start = end + 1;
        }
    }

    // Digits only, from 1 to 65535.
    bool is_valid_port(std::string_view port)
    {
        // Five digits at most keep the sum below at 99999 or less, so it cannot overflow. "70000"
        // gets past this test and fails the range; "00443" passes as 443.
        if (port.empty() || port.size() > 5
            || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        unsigned value = 0;
        for (char c : port)
            value = value * 10 + static_cast<unsigned>(c - '0');
        return value >= 1 && value <= 65535;
    }

    // Far above any share link, and the length up to which browsers keep an address whole.
    constexpr std::size_t MAX_EXTERNAL_URL_BYTES = 2048;

}

ordered_json monitor_json(MonitorInfo const& monitor)
{
    return ordered_json {
        { "index", monitor.index },
        { "name", monitor.name },
        { "x", monitor.x },
        { "y", monitor.y },
        { "width", monitor.width },
        { "height", monitor.height },
        { "scale", monitor.scale },
    };
}

// The minimum size is inclusive: a window of 100 by 50 still counts. Windows of our own process
// are left out, and so are those whose title is empty or just white space.
bool is_capturable_window(WindowEntry const& window, std::uint32_t own_pid)
{
    if (!window.visible || window.cloaked || window.tool_window)
        return false;
    if (window.pid == own_pid)
        return false;
    if (window.width < 100 || window.height < 50)
        return false;
    return !trim_unicode(window.title).empty();
}

// The index is the position in this list and replaces whatever the source had put there. Names
// given to unnamed monitors count from 1, so index 0 becomes "Monitor 1". shell.monitors has to be
// set.
Result<std::vector<MonitorInfo>> list_monitors(ShellServices const& shell)
{
    auto monitors = TRY(shell.monitors());
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        monitors[i].index = static_cast<std::uint32_t>(i);
        if (monitors[i].name.empty())
            monitors[i].name = fmt::format("Monitor {}", i + 1);
    }
    return monitors;
}

// Returns the trimmed address with its letter case kept, as a string of its own because the view
// points into the caller's text. The steps go from the whole address to the host, and the host is
// compared with the list last, once its form is known to be good.
Result<std::string> check_external_url(std::string_view url)
{
    auto address = trim_unicode(url);
    constexpr std::string_view SCHEME = "https://";
    if (!address.starts_with(SCHEME))
        return fail(AppError::invalid("O endereço precisa começar com https://"));
    auto const invalid = [] { return fail(AppError::invalid("Endereço inválido.")); };
    if (address.size() > MAX_EXTERNAL_URL_BYTES)
        return invalid();

    auto rest = address.substr(SCHEME.size());
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return invalid();
    // Raw invalid bytes and the characters that reorder the text around them would make the address read
    // differently from what opens.
    if (!utf8::is_valid(address))
        return invalid();
    // Covers the path and query too, not just the host. The bytes have been checked as UTF-8 by
    // now, so the decoder steps over whole characters.
    for (std::size_t pos = 0; pos < address.size();) {
        char32_t c = next_code_point(address, pos);
        if (is_unicode_space(c) || is_control(c) || utf8::is_bidi_control(c) || c == '"' || c == '^' || c == '`')
            return invalid();
    }
    // A browser reads "\" as "/" in an https address: "https://evil.example\.youtube.com/" would open
    // evil.example. Refuse it anywhere, and keep the host to the characters a host name can hold.
    if (address.find('\\') != std::string_view::npos)
        return invalid();
    // Splits at the first colon: "youtube.com:443" gives the host and the port 443. A second colon
    // ends up in the port and fails its digit test, and a colon with nothing after it is refused.
    // Without a colon, the whole authority is the host.
    auto colon = authority.find(':');
    auto host = ascii_lower(authority.substr(0, colon));
    if (colon != std::string_view::npos && !is_valid_port(authority.substr(colon + 1)))
        return invalid();
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char))
        return fail(AppError::invalid("Só são aceitos endereços do YouTube, WhatsApp e Telegram."));
    if (!has_well_formed_labels(host))
        return invalid();
    if (!host_is_allowed(host))
        return fail(AppError::invalid("Só são aceitos endereços do YouTube, WhatsApp e Telegram."));
    return std::string(address);
}

// Builds the error but does not return it as a Result; the caller wraps it in fail. The cause is
// kept out of the message, which tells where the video is instead.
AppError file_not_shown(std::filesystem::path const& file, AppError const& cause)
{
    auto where = utf8::sanitize(std::filesystem::absolute(file).native());
    log::warn(LOG_TARGET, "não foi possível mostrar {} na pasta: {}", where, app_error_text(cause));
    return AppError::invalid(fmt::format("Não foi possível abrir a pasta. O vídeo fica em {}", where));
}

Result<ordered_json> app_info(Invocation&) { return ordered_json { { "name", "Velkar" }, { "version", VERSION } }; }

Result<ordered_json> open_external(Invocation& call)
{
    auto url = TRY(call.text("url"));
    auto address = TRY(check_external_url(url));
    // Opens the checked and trimmed address, not the text the page sent.
    TRY(call.shell().open_uri(address));
    return nullptr;
}

Result<ordered_json> list_sources(Invocation& call)
{
    auto monitors = TRY(list_monitors(call.shell()));
    auto monitors_json = ordered_json::array();
    for (auto const& monitor : monitors)
        monitors_json.push_back(monitor_json(monitor));
    auto windows_json = ordered_json::array();
    for (auto const& window : call.shell().windows()) {
        // The handle is sent as text because a JavaScript number is exact only up to 2^53.
        if (is_capturable_window(window, call.shell().own_pid))
            windows_json.push_back(
                ordered_json { { "hwnd", fmt::format("{}", window.hwnd) }, { "title", window.title } });
    }
    return ordered_json { { "monitors", std::move(monitors_json) }, { "windows", std::move(windows_json) } };
}

namespace {

    // The pointer is borrowed from the state and must not outlive it.
    Result<settings::SettingsStore const*> settings_store(Invocation& call)
    {
        auto* state = TRY(call.state());
        return state->store.get();
    }

}

Result<ordered_json> get_settings(Invocation& call)
{
    auto const* store = TRY(settings_store(call));
    auto loaded = TRY(settings::load_settings(*store));
    return settings::settings_to_json(loaded);
}

Result<ordered_json> update_settings(Invocation& call)
{
    auto patch = TRY(call.arg("patch", settings::read_settings_patch));
    auto* state = TRY(call.state());
    auto const& shell = call.shell();
    auto const* app = call.app();
    // The hooks hold locals by reference, so they are good only during the update_settings call
    // below. An unset shell function counts as success, which lets settings be saved where there
    // is no autostart or hotkey support.
    settings::UpdateHooks hooks;
    hooks.apply_autostart = [&](bool enabled) -> Result<void> {
        return shell.apply_autostart ? shell.apply_autostart(app, enabled) : Result<void> {};
    };
    hooks.register_hotkeys = [&](settings::HotkeySet const& hotkeys) -> Result<void> {
        return shell.register_hotkeys ? shell.register_hotkeys(app, hotkeys) : Result<void> {};
    };
    auto saved = TRY(settings::update_settings(*state->store, state->hotkeys, patch, hooks));
    return settings::settings_to_json(saved);
}

Result<ordered_json> system_status(Invocation& call)
{
    auto const* store = TRY(settings_store(call));
    auto loaded = TRY(settings::load_settings(*store));
    // Stays null when the shell cannot measure the disk or has no figure, so the page can tell
    // unknown from full. 1048576 is 1024 x 1024: 10485760 bytes give 10.
    ordered_json free_mb = nullptr;
    if (call.shell().disk_free_bytes) {
        if (auto bytes = call.shell().disk_free_bytes(loaded.output_dir))
            free_mb = *bytes / 1048576;
    }
    return ordered_json { { "outputDir", loaded.output_dir }, { "diskFreeMb", std::move(free_mb) },
        { "version", VERSION } };
}

Result<ordered_json> reveal_last_recording(Invocation& call)
{
    auto* state = TRY(call.state());
    std::optional<std::string> last;
    if (state->capture)
        last = capture::last_output_path(*state->capture);
    // Reached both without a capture service and before it has an output path to report.
    if (!last)
        return fail(AppError::invalid("Ainda não há gravação para mostrar."));
    if (auto shown = call.shell().reveal(*last); !shown)
        return fail(file_not_shown(*last, shown.error()));
    return nullptr;
}

Result<ordered_json> discard_session(Invocation& call)
{
    auto id = TRY(call.text("id"));
    auto* state = TRY(call.state());
    auto loaded = TRY(settings::load_settings(*state->store));
    // The shell's function, when set, takes precedence over the capture service. With neither,
    // active stays empty and resolve_session_dir is told of no running session.
    std::optional<std::filesystem::path> active;
    if (call.shell().active_session_dir)
        active = call.shell().active_session_dir(*state);
    else if (state->capture)
        active = capture::active_session_dir(*state->capture);
    auto folder = TRY(capture::resolve_session_dir(loaded.output_dir, id, active));
    // A recovery of the same session may be running: it holds the claim until it has finished.
    auto claim = TRY(capture::SessionClaim::claim(folder));
    // The claim is a named local, so it lives until the function returns and still covers the
    // folder while it is being discarded.
    TRY(capture::discard_session_dir(folder));
    return nullptr;
}

Result<ordered_json> open_folder(Invocation& call)
{
    auto which = TRY(call.text("which"));
    std::filesystem::path folder;
    if (which == "logs") {
        auto resolved = call.shell().log_folder();
        if (!resolved)
            return fail(AppError::invalid(app_error_text(resolved.error())));
        folder = *resolved;
    } else if (which == "gravacoes") {
        auto const* store = TRY(settings_store(call));
        folder = TRY(settings::load_settings(*store)).output_dir;
    } else {
        return fail(AppError::invalid("Pasta desconhecida."));
    }
    std::error_code error;
    // The folder may not exist yet, for instance before a first recording; one already there is no
    // error. The error_code form reports failure without throwing.
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(AppError::io(error_cause(error)));
    auto absolute = std::filesystem::absolute(folder);
    if (auto opened = call.shell().open_uri(platform::file_uri(absolute)); !opened) {
        // A desktop without a file manager is normal here: the page says where the folder is, the cause goes to
        // the log.
        auto where = utf8::sanitize(absolute.native());
        log::warn(LOG_TARGET, "não foi possível abrir a pasta {}: {}", where, app_error_text(opened.error()));
        return fail(AppError::invalid(fmt::format("Não foi possível abrir a pasta. Ela fica em {}", where)));
    }
    return nullptr;
}

}
