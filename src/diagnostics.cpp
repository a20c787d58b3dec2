/*
 * Runs a series of health checks on the computer and the program's setup and gathers them into one
 * report, both as structured data and as plain text. run_checks loads the settings and fills a
 * DiagnosticsEnv with real probes; build_report then calls the check functions in a fixed order
 * and adds the general information. Facts that need a child process, the sound server or the main
 * thread arrive through callbacks, and an empty callback is tolerated. A probe that fails becomes
 * an entry in the report, so only settings that cannot be loaded make run_checks fail.
 */
#include "diagnostics.h"

#include "capture/muxer.h"
#include "capture/process.h"
#include "capture/recovery.h"
#include "capture/service.h"
#include "core/numbers.h"
#include "core/tasks.h"
#include "core/utf8.h"
#include "framework/app.h"
#include "platform/disk.h"
#include "platform/folders.h"
#include "platform/os_info.h"
#include "settings/store.h"
#include "core/system_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace velkar::diagnostics {

namespace {

// Limits that run_checks hands to the FFmpeg call and to the sound device query, so that one
// silent helper does not hold up the whole report.
constexpr auto CHILD_TIMEOUT = std::chrono::seconds(10);
constexpr auto AUDIO_TIMEOUT = std::chrono::seconds(5);
// The sound service here is the desktop's sound server, not a Windows service.
constexpr char const* AUDIO_SERVICE_FIX = "Confira o servidor de som (PulseAudio ou PipeWire) e os drivers de som.";

// With no fix given the check carries none: report_json then writes null and report_text leaves
// out the "Como resolver" line.
Check make_check(char const* id, char const* title, CheckStatus status, std::string detail, std::optional<std::string> fix = std::nullopt)
{
    return Check { id, title, status, std::move(detail), std::move(fix) };
}

/// A count with its noun in the number it needs: "1 microfone", "2 microfones".
std::string counted(std::size_t count, std::string_view one, std::string_view many)
{
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

// File names on Linux are plain bytes and need not be UTF-8, while a JSON dump throws on invalid
// UTF-8 by default, so paths are sanitized before they enter the report.
std::string lossy(std::filesystem::path const& path) { return utf8::sanitize(path.native()); }

// Splits on runs of spaces, tabs and carriage returns, so blanks at either end give no empty words
// and a CRLF ending leaves nothing on the last word. A newline does not separate words: callers
// cut out one line first. The views point into the given text, which must outlive them.
std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r'))
            ++pos;
        std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r')
            ++pos;
        if (pos > start)
            words.push_back(line.substr(start, pos - start));
    }
    return words;
}

std::string join(std::vector<std::string> const& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            text += separator;
        text += parts[i];
    }
    return text;
}

// Compares whole names. check_encoders takes its processor-only branch when each working encoder
// is one of these, so a software encoder that is not listed here would be reported as a video
// card.
bool is_software_encoder(capture::EncoderInfo const& encoder)
{
    return encoder.name == "libopenh264" || encoder.name == "libx264" || encoder.name == "libx265";
}

// A bare program name (FFmpeg found on PATH) is looked up the way the spawner would find it.
bool program_file_exists(std::filesystem::path const& program)
{
    // The error_code overload makes a missing or unreadable path count as "not found" instead of
    // throwing. A program with a directory part is tested as it stands, without PATH.
    std::error_code ec;
    if (program.has_parent_path())
        return std::filesystem::is_regular_file(program, ec);
    char const* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    // Takes one PATH entry per turn. With "/usr/bin:/bin" the first turn tests /usr/bin and the
    // second, where no colon is left, tests /bin and ends the loop. Empty entries are skipped, and
    // an unset PATH acts as a single empty entry, so the answer is false.
    while (true) {
        auto end = dirs.find(':');
        std::string_view dir = dirs.substr(0, end);
        if (!dir.empty() && std::filesystem::is_regular_file(std::filesystem::path(dir) / program, ec))
            return true;
        if (end == std::string_view::npos)
            return false;
        dirs.remove_prefix(end + 1);
    }
}

// Writes a real byte because creating an empty file can succeed on a full disk. O_TRUNC lets a
// leftover probe be used again, and O_NOFOLLOW makes the open fail on a symbolic link of that name
// instead of writing to its target.
Result<void> write_test_file(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fail(errno_error(errno));
    bool ok = ::write(fd, "x", 1) == 1;
    // errno is saved before close, which may overwrite it. A close error counts only when the
    // write succeeded, so the first failure is the one reported; some file systems, NFS among
    // them, report a failed write only at close.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        return fail(errno_error(error));
    return {};
}

}

// The words used in the JSON form. A value outside the enum falls through to "error", so an
// unknown status does not pass for a good one.
std::string_view status_text(CheckStatus status)
{
    switch (status) {
    case CheckStatus::Ok:
        return "ok";
    case CheckStatus::Warn:
        return "warn";
    case CheckStatus::Error:
        return "error";
    }
    return "error";
}

// Tags for the plain-text form, with the same fallback as status_text; a new status needs a case
// in both switches.
std::string_view status_tag(CheckStatus status)
{
    switch (status) {
    case CheckStatus::Ok:
        return "[OK]";
    case CheckStatus::Warn:
        return "[ATENÇÃO]";
    case CheckStatus::Error:
        return "[ERRO]";
    }
    return "[ERRO]";
}

// ordered_json keeps the keys in the order they are added here, where the plain json type would
// sort them by name.
nlohmann::ordered_json report_json(DiagnosticsReport const& report)
{
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (auto const& check : report.checks) {
        nlohmann::ordered_json item;
        item["id"] = check.id;
        item["title"] = check.title;
        item["status"] = status_text(check.status);
        item["detail"] = check.detail;
        // The key is written even without a fix, as null, so each check has the same five keys.
        item["fix"] = check.fix ? nlohmann::ordered_json(*check.fix) : nlohmann::ordered_json(nullptr);
        checks.push_back(std::move(item));
    }
    // Each pair becomes a two-element array, not an object member, which keeps the rows in order
    // and would allow a repeated label.
    nlohmann::ordered_json info = nlohmann::ordered_json::array();
    for (auto const& [label, value] : report.info)
        info.push_back(nlohmann::ordered_json::array({ label, value }));
    nlohmann::ordered_json value;
    value["checks"] = std::move(checks);
    value["info"] = std::move(info);
    value["text"] = report.text;
    return value;
}

// Lists the information rows, a blank line, then one line per check, such as "[OK] ffprobe
// (leitura de vídeos) — Encontrado.", with the fix indented below it when there is one.
std::string report_text(std::vector<InfoPair> const& info, std::vector<Check> const& checks)
{
    std::string text = "Velkar — relatório de diagnóstico\n\n";
    for (auto const& [label, value] : info)
        text += fmt::format("{}: {}\n", label, value);
    text += "\n";
    for (auto const& check : checks) {
        text += fmt::format("{} {} — {}\n", status_tag(check.status), check.title, check.detail);
        if (check.fix)
            text += fmt::format("    Como resolver: {}\n", *check.fix);
    }
    return text;
}

// Finds the first line whose first word is the name and joins what follows the second word, the
// type. From "ProductName  REG_SZ  Windows 10 Pro" it returns "Windows 10 Pro". Runs of blanks
// inside the value shrink to one space, a line with no value after the type is skipped, and a name
// containing a blank cannot match, since only one word is compared.
std::optional<std::string> parse_reg_query_value(std::string_view output, std::string_view name)
{
    while (!output.empty()) {
        auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        auto words = words_of(line);
        if (words.size() < 3 || words[0] != name)
            continue;
        std::string value;
        for (std::size_t i = 2; i < words.size(); ++i) {
            if (i > 2)
                value += ' ';
            value += words[i];
        }
        return value;
    }
    return std::nullopt;
}

std::pair<Check, std::optional<std::string>> check_ffmpeg(std::optional<std::string> const& version_output)
{
    std::optional<std::string> version;
    if (version_output) {
        std::string_view first = *version_output;
        first = first.substr(0, first.find('\n'));
        constexpr std::string_view PREFIX = "ffmpeg version ";
        if (first.size() >= PREFIX.size() && first.starts_with(PREFIX)) {
            auto words = words_of(first.substr(PREFIX.size()));
            if (!words.empty())
                version = std::string(words[0]);
        }
    }
    if (version)
        return { make_check("ffmpeg", "FFmpeg (gravação e conversão)", CheckStatus::Ok, "Versão " + *version), version };
    return { make_check("ffmpeg", "FFmpeg (gravação e conversão)", CheckStatus::Error, "Não foi possível executar o FFmpeg.",
                 "Reinstale o Velkar ou instale o pacote ffmpeg do sistema."),
        std::nullopt };
}

Check check_ffprobe(std::filesystem::path const& ffprobe)
{
    // Only the file's presence is tested; ffprobe is not started. Its absence is a warning, while
    // a missing FFmpeg is an error, because recording does not stop for it.
    if (program_file_exists(ffprobe))
        return make_check("ffprobe", "ffprobe (leitura de vídeos)", CheckStatus::Ok, "Encontrado.");
    return make_check("ffprobe", "ffprobe (leitura de vídeos)", CheckStatus::Warn, "Não encontrado ao lado do programa.",
        "Reinstale o programa; sem ele a biblioteca não mostra duração e a edição pode falhar.");
}

// The order of the cases matters. Unfinished detection is answered first, since its list may still
// be empty and would otherwise read as "no encoder works". Encoders that failed their test are
// then dropped, and the later cases look only at those that work.
Check check_encoders(bool ready, std::vector<capture::EncoderInfo> const& encoders, std::string const& preferred)
{
    char const* const id = "encoders";
    char const* const title = "Placa de vídeo (codificação)";
    if (!ready)
        return make_check(id, title, CheckStatus::Warn, "Ainda detectando (leva alguns segundos depois de abrir o programa).",
            "Aguarde um instante e verifique de novo.");
    std::vector<capture::EncoderInfo> working;
    for (auto const& encoder : encoders) {
        if (encoder.works)
            working.push_back(encoder);
    }
    if (working.empty())
        return make_check(id, title, CheckStatus::Error, "Nenhum codificador de hardware (NVIDIA, Intel ou AMD) funcionou.",
            "Atualize o driver da placa de vídeo e reinicie o computador. Sem isso o programa não grava.");
    // Must come after the empty case, because all_of is true for an empty list. One working
    // hardware encoder is enough to skip this branch, and the user's preference plays no part in
    // it.
    if (std::all_of(working.begin(), working.end(), is_software_encoder)) {
        // What the processor can do depends on the encoders this FFmpeg has (here libx265 gives H.265 too):
        // say what it really is.
        bool h264 = std::ranges::any_of(working, [](auto const& e) { return e.codec == settings::Codec::H264; });
        bool h265 = std::ranges::any_of(working, [](auto const& e) { return e.codec == settings::Codec::H265; });
        bool uhd = std::ranges::any_of(working, [](auto const& e) { return e.supports4k; });
        char const* codecs = h264 && h265 ? "em H.264 e H.265" : h265 ? "só em H.265" : "só em H.264";
        return make_check(id, title, CheckStatus::Warn,
            fmt::format("Nenhuma placa de vídeo compatível foi encontrada: o programa grava usando o processador (CPU), {} e até {}.",
                codecs, uhd ? "4K" : "1440p"),
            h264 && h265 && uhd
                ? "Funciona, mas pesa mais no computador. Para gravar com menos peso, atualize o driver da placa de vídeo."
                : "Funciona, mas pesa mais no computador. Para gravar com menos peso (e em H.265/4K), atualize o driver da placa de vídeo.");
    }
    std::vector<std::string> names;
    bool preference_works = false;
    for (auto const& encoder : working) {
        names.push_back(fmt::format("{} ({})", encoder.name, encoder.vendor));
        // The preference names the part after the underscore: "nvenc" matches "h264_nvenc" and
        // "hevc_nvenc". The underscore is part of the test so that a mere tail of a longer word
        // does not match. An empty preference means automatic and adds no suffix.
        if (!preferred.empty() && encoder.name.ends_with("_" + preferred))
            preference_works = true;
    }
    std::string suffix;
    if (!preferred.empty()) {
        suffix = preference_works ? fmt::format(" Preferência: {}.", preferred)
                                  : fmt::format(" A preferência ({}) não funciona neste computador; usando o automático.", preferred);
    }
    return make_check(id, title, CheckStatus::Ok, fmt::format("{}.{}", join(names, ", "), suffix));
}

// Creates the folder when it is missing, so running the diagnostics can change the disk. Writing
// is tried before space is measured: a folder that refuses files is an error however much room it
// has.
Check check_folder(std::filesystem::path const& folder, std::uint32_t disk_warn_mb, std::uint32_t disk_stop_mb,
    std::function<std::optional<std::uint64_t>(std::filesystem::path const&)> const& disk_free_bytes)
{
    char const* const id = "folder";
    char const* const title = "Pasta das gravações";
    auto unwritable = [&](std::string const& reason) {
        return make_check(id, title, CheckStatus::Error, "Não foi possível gravar na pasta: " + reason,
            "Escolha outra pasta em Configurações ou libere a permissão de escrita.");
    };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return unwritable(error_cause(ec));
    // A real write is tried instead of reading permission bits, which would not reveal a full
    // disk, for example. The probe file is removed once the write has succeeded.
    auto const probe = folder / ".vlk-teste-escrita";
    if (auto written = write_test_file(probe); !written)
        return unwritable(written.error().detail());
    ::unlink(probe.c_str());

    // An absent callback and a failed measurement end the same way, as a warning, since the folder
    // has already proved writable.
    auto free_bytes = disk_free_bytes ? disk_free_bytes(folder) : std::nullopt;
    if (!free_bytes)
        return make_check(id, title, CheckStatus::Warn, "Pode gravar, mas não deu para medir o espaço livre.");
    // Whole megabytes of 1048576 bytes, rounded down: 2000000000 bytes give 1907. The stop limit
    // is tested before the warning limit, so a value below both is an error. With limits of 500
    // and 2000, 499 is an error, 500 to 1999 a warning and 2000 is fine.
    std::uint64_t const free_mb = *free_bytes / 1048576;
    if (free_mb < disk_stop_mb)
        return make_check(id, title, CheckStatus::Error, fmt::format("Só {} MB livres: a gravação seria interrompida.", free_mb),
            "Libere espaço no disco ou escolha outra pasta em Configurações.");
    if (free_mb < disk_warn_mb)
        return make_check(id, title, CheckStatus::Warn, fmt::format("{} MB livres: pouco para gravações longas.", free_mb),
            "Libere espaço (uma hora gravada pode usar vários GB).");
    return make_check(id, title, CheckStatus::Ok, fmt::format("Pode gravar; {} GB livres.", numbers::to_fixed_comma(static_cast<double>(free_mb) / 1024.0, 1)));
}

// A failed query counts as zero devices on both sides, so it gives the same error as a computer
// without sound and its reason is not shown. With one side missing the check only warns, because
// the other can still be recorded.
Check check_audio(std::expected<platform::AudioEndpoints, std::string> const& devices)
{
    char const* const id = "audio";
    char const* const title = "Áudio";
    std::size_t outputs = devices ? devices->outputs.size() : 0;
    std::size_t inputs = devices ? devices->inputs.size() : 0;
    if (outputs == 0 && inputs == 0)
        return make_check(id, title, CheckStatus::Error, "Nenhum dispositivo de áudio encontrado.",
            AUDIO_SERVICE_FIX);
    if (outputs > 0 && inputs > 0)
        return make_check(id, title, CheckStatus::Ok, fmt::format("{} e {}.", counted(outputs, "saída de som", "saídas de som"), counted(inputs, "microfone", "microfones")));
    if (outputs == 0)
        return make_check(id, title, CheckStatus::Warn,
            fmt::format("{}, mas nenhuma saída de som: o áudio do sistema não será gravado.", counted(inputs, "microfone", "microfones")),
            "Conecte ou ative uma saída de áudio.");
    return make_check(id, title, CheckStatus::Warn, fmt::format("{}, mas nenhum microfone.", counted(outputs, "saída de som", "saídas de som")),
        "Conecte um microfone para narrar; ou desligue o microfone no painel.");
}

// Settings that do not validate end the check at once, since without parsed keys there is nothing
// to ask about. Otherwise the four shortcuts are looked up one by one, and a single unregistered
// one turns the whole check into a warning that names only the missing ones.
Check check_hotkeys(settings::Settings const& settings, std::function<bool(settings::Hotkey const&)> const& registered)
{
    char const* const id = "hotkeys";
    char const* const title = "Atalhos de teclado";
    auto parsed = settings::validate_hotkeys(settings);
    if (!parsed)
        return make_check(id, title, CheckStatus::Error, app_error_text(parsed.error()), "Corrija os atalhos em Configurações.");
    // The text is a reference into the settings, which outlive this local table; it shows the keys
    // as the user wrote them, while the parsed form is used for the lookup.
    struct Entry {
        char const* label;
        std::string const& text;
        settings::Hotkey hotkey;
    };
    Entry const entries[] = {
        { "Iniciar", settings.hotkey_start, parsed->start },
        { "Pausar", settings.hotkey_pause, parsed->pause },
        { "Finalizar", settings.hotkey_stop, parsed->stop },
        { "Abrir", settings.hotkey_open, parsed->open },
    };
    std::vector<std::string> missing;
    std::vector<std::string> all;
    for (auto const& entry : entries) {
        // Without a callback each shortcut counts as missing, which is also what
        // registered_shortcuts causes when it returns an empty function.
        if (!registered || !registered(entry.hotkey))
            missing.push_back(fmt::format("{} ({})", entry.label, entry.text));
        all.push_back(fmt::format("{}: {}", entry.label, entry.text));
    }
    if (!missing.empty())
        return make_check(id, title, CheckStatus::Warn,
            fmt::format("Não registrados: {}. Outro programa pode estar usando essas teclas.", join(missing, ", ")),
            "Troque as teclas em Configurações ou feche o outro programa.");
    return make_check(id, title, CheckStatus::Ok, join(all, " · "));
}

// Returns the product name beside the check because it may be corrected on the way, and
// build_report shows the corrected name in its system row.
std::pair<Check, std::string> check_os(OsVersion const& os)
{
    char const* const id = "windows";
    char const* const title = "Windows";
    if (os.linux_system) {
        // The Windows build thresholds say nothing about a Linux system: capture here works on any
        // kernel with X11, so a readable system is fine. The texts name what this system really is.
        std::string product = os.product_name.value_or("Linux");
        if (!os.build)
            return { make_check(id, "Sistema", CheckStatus::Warn, "Não foi possível ler a versão do sistema."), product };
        return { make_check(id, "Sistema", CheckStatus::Ok, fmt::format("{} (núcleo {}).", product, *os.build)), product };
    }
    std::optional<std::uint32_t> build;
    // from_chars accepts no plus sign, so one is removed first. The whole text must be digits that
    // fit 32 bits: "22631" is taken, while "22631.1", an empty text or an overflowing number
    // leaves the build unknown.
    if (os.build) {
        std::string_view text = *os.build;
        if (text.starts_with('+'))
            text.remove_prefix(1);
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!text.empty() && error == std::errc() && end == text.data() + text.size())
            build = value;
    }
    std::string product = os.product_name.value_or("Windows");
    // Windows 11 starts at build 22000 but its registry product name can still say "Windows 10".
    // With build 22631, "Windows 10 Pro" becomes "Windows 11 Pro". The loop replaces each
    // occurrence, and the 10 it skips is the length of "Windows 10".
    if (build && *build >= 22000 && product.starts_with("Windows 10")) {
        std::string renamed;
        std::string_view rest = product;
        for (auto at = rest.find("Windows 10"); at != std::string_view::npos; at = rest.find("Windows 10")) {
            renamed += rest.substr(0, at);
            renamed += "Windows 11";
            rest.remove_prefix(at + 10);
        }
        product = renamed + std::string(rest);
    }
    if (!build)
        return { make_check(id, title, CheckStatus::Warn, "Não foi possível ler a versão do Windows."), product };
    // The limits split the builds in three: 19040 and below is an error, 19041 to 21999 a warning,
    // and 22000 and above is fine. The order of the two tests keeps the old builds out of the
    // warning.
    if (*build < 19041)
        return { make_check(id, title, CheckStatus::Error,
                     fmt::format("{} (compilação {}) é antiga demais para a captura de tela.", product, *build),
                     "Atualize o Windows 10 para a versão 2004 ou mais nova."),
            product };
    if (*build < 22000)
        return { make_check(id, title, CheckStatus::Warn,
                     fmt::format("{} (compilação {}). Funciona; no Windows 10 a captura pode mostrar uma borda amarela.", product, *build)),
            product };
    return { make_check(id, title, CheckStatus::Ok, fmt::format("{} (compilação {}).", product, *build)), product };
}

Check check_sessions(std::size_t interrupted)
{
    if (interrupted == 0)
        return make_check("sessions", "Gravações interrompidas", CheckStatus::Ok, "Nenhuma.");
    return make_check("sessions", "Gravações interrompidas", CheckStatus::Warn,
        counted(interrupted, "gravação interrompida", "gravações interrompidas") + " esperando recuperação.",
        "Abra “Gravar tela” e escolha Recuperar ou Descartar.");
}

// The order of the calls is the order in which the checks appear in the JSON and in the text. The
// text is made last, from the finished information and checks, so anything added to either must
// come before it.
DiagnosticsReport build_report(settings::Settings const& settings, DiagnosticsEnv const& env)
{
    std::filesystem::path const output_dir = settings.output_dir;
    DiagnosticsReport report;
    // No callback and a failed run both give nullopt, which check_ffmpeg reports as an error.
    auto version_output = env.run_hidden_capture ? env.run_hidden_capture(env.ffmpeg_path, { "-version" }) : std::nullopt;
    auto [ffmpeg_check, ffmpeg_version] = check_ffmpeg(version_output);
    report.checks.push_back(std::move(ffmpeg_check));
    report.checks.push_back(check_ffprobe(capture::ffprobe_path_for(env.ffmpeg_path)));
    report.checks.push_back(check_encoders(env.encoders_ready, env.encoders, settings.preferred_encoder));
    report.checks.push_back(check_folder(output_dir, settings.disk_warn_mb, settings.disk_stop_mb, env.disk_free_bytes));
    report.checks.push_back(check_audio(env.audio_devices ? env.audio_devices() : std::unexpected(std::string("indisponível"))));
    report.checks.push_back(check_hotkeys(settings, env.hotkey_registered));
    auto [os_check, product] = check_os(env.os);
    report.checks.push_back(std::move(os_check));
    report.checks.push_back(check_sessions(env.orphan_sessions ? env.orphan_sessions(output_dir) : 0));

    // The trim removes the space left at the end when there is no display version.
    std::string system = std::string(utf8::trim(product + " " + env.os.display_version.value_or("")));
    report.info = {
        { "Programa", "Velkar 0.1.0" },
        { env.os.linux_system ? "Sistema" : "Windows", system },
        { env.os.linux_system ? "WebKitGTK" : "WebView2", env.web_engine_version },
        { "FFmpeg", ffmpeg_version.value_or("não encontrado") },
        { "Pasta das gravações", lossy(output_dir) },
        { "Pasta dos logs", env.log_dir ? lossy(*env.log_dir) : std::string() },
        { "Pasta de dados", env.data_dir ? lossy(*env.data_dir) : std::string() },
    };
    report.text = report_text(report.info, report.checks);
    return report;
}

namespace {

// Both the wanted and the looked-up shortcuts pass through this conversion, so they compare equal
// when their modifiers and key match.
framework::Shortcut shortcut_of(settings::Hotkey const& hotkey)
{
    return framework::Shortcut { hotkey.modifiers, static_cast<std::uint8_t>(hotkey.key) };
}

// The shortcut facility lives on the main thread: ask it about all four shortcuts in one round trip,
// before the checks run. The posted job owns copies of everything it reads, because when the main
// thread is too busy to answer in time we go on without it and the job may run long after this run
// has ended. An unanswered question counts as "not registered".
std::function<bool(settings::Hotkey const&)> registered_shortcuts(framework::AppHandle const* app, settings::Settings const& settings)
{
    // Without an app, the shortcut plugin or valid hotkeys the function returned is empty, and
    // check_hotkeys must test it before calling.
    std::shared_ptr<framework::GlobalShortcuts> shortcuts = app ? app->plugin<framework::GlobalShortcuts>() : nullptr;
    auto parsed = settings::validate_hotkeys(settings);
    if (!shortcuts || !parsed)
        return {};
    std::vector<framework::Shortcut> const wanted = { shortcut_of(parsed->start), shortcut_of(parsed->pause),
        shortcut_of(parsed->stop), shortcut_of(parsed->open) };
    // The app pointer is known to be non-null here, because the plugin could only have come from
    // it.
    auto answered = app->invoke_on_main(
        [shortcuts, wanted] {
            std::vector<framework::Shortcut> found;
            for (auto const& shortcut : wanted) {
                if (shortcuts->is_registered(shortcut))
                    found.push_back(shortcut);
            }
            return found;
        },
        SHORTCUT_QUERY_WAIT);
    std::vector<framework::Shortcut> registered = answered ? std::move(*answered) : std::vector<framework::Shortcut>();
    // The returned function owns the list of registered shortcuts, so it can be called later from
    // this thread without going back to the main one.
    return [registered = std::move(registered)](settings::Hotkey const& hotkey) {
        return std::ranges::find(registered, shortcut_of(hotkey)) != registered.end();
    };
}

}

// Both the service and the app may be null; the report is then made with what can be learned
// without them.
Result<DiagnosticsReport> run_checks(settings::SettingsStore& store, std::shared_ptr<capture::CaptureService> service,
    framework::AppHandle const* app)
{
    auto settings = TRY(settings::load_settings(store));
    DiagnosticsEnv env;
    // Uses the service's command runner when it has one, else a runner of its own that starts real
    // child processes. The callback below holds a shared pointer to it, so it lives as long as the
    // environment.
    std::shared_ptr<capture::CommandRunner> runner = service && service->commands
        ? service->commands
        : std::shared_ptr<capture::CommandRunner>(std::make_shared<capture::ChildCommandRunner>());
    // A run that fails is reduced to nullopt, losing its reason. The output is sanitized because
    // the version taken from it ends up in the JSON report.
    env.run_hidden_capture = [runner](std::filesystem::path const& program, std::vector<std::string> const& args) -> std::optional<std::string> {
        auto output = runner->run_capture(program, args, CHILD_TIMEOUT);
        if (!output)
            return std::nullopt;
        return utf8::sanitize(*output);
    };
    // Without a service the environment keeps its default FFmpeg path and encoder state.
    if (service) {
        env.ffmpeg_path = service->ffmpeg_path;
        env.encoders_ready = service->encoders_ready.load();
        env.encoders = capture::snapshot_encoders(*service);
    }
    env.disk_free_bytes = platform::disk_free_bytes;
    env.audio_devices = [] { return platform::list_audio_endpoints(AUDIO_TIMEOUT); };
    // Asked now, before build_report starts, so the hotkey check itself only searches a list
    // already at hand.
    env.hotkey_registered = registered_shortcuts(app, settings);
    env.os.linux_system = true;
    env.os.product_name = platform::os_pretty_name();
    env.os.build = platform::kernel_release();
    // On Linux the kernel release serves as both build and display version, so the system row
    // reads as the product name followed by the kernel release.
    env.os.display_version = env.os.build;
    env.web_engine_version = platform::web_engine_version();
    // Holds the service by shared pointer and looks up the active session's folder only when the
    // scan runs, so the scan gets the state of that moment.
    env.orphan_sessions = [service](std::filesystem::path const& folder) {
        return capture::scan_orphan_sessions(folder, service ? capture::active_session_dir(*service) : std::nullopt).size();
    };
    // A folder that cannot be determined stays unset, and its row in the report then has an empty
    // value.
    if (auto logs = platform::app_log_dir())
        env.log_dir = *logs;
    if (auto data = platform::app_data_dir())
        env.data_dir = *data;
    return build_report(settings, env);
}

}
