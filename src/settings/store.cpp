#include "settings/store.h"

#include "core/system_text.h"
#include "core/utf8.h"
#include "logging.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace velkar::settings {

namespace {

    constexpr char const STORE_TARGET[] = "velkar_lib::settings::store";

    // The stored text of the 'app' row, or nothing when there is no row. The caller holds the connection lock.
    Result<std::optional<std::string>> select_row(SqliteDb& db)
    {
        auto statement = TRY(db.prepare(SELECT_SETTINGS_SQL));
        if (!TRY(statement.step()))
            return std::optional<std::string>();
        return std::optional<std::string>(statement.column_text(0));
    }

    Settings settings_from_row(SettingsStore const& store, std::optional<std::string> const& row)
    {
        Settings settings = default_settings();
        if (row) {
            auto read = read_settings_json(*row);
            if (read) {
                settings = std::move(*read);
            } else {
                log::warn(STORE_TARGET, "configuracoes corrompidas no banco, usando padroes: {}", read.error());
                // Keep whatever fields still read, so that the next save does not overwrite them with defaults.
                settings = salvage_settings_json(*row);
            }
        }
        if (utf8::trim(settings.output_dir).empty()) {
            settings.output_dir = store.default_output_dir;
        } else if (auto problem = output_dir_problem(settings.output_dir)) {
            // A folder no save accepts (a row written by hand or by an older version): a control character would
            // cut the path short at the system, a relative one would depend on the working folder.
            log::warn(STORE_TARGET, "pasta das gravações inutilizável no banco, usando a padrão: {}", *problem);
            settings.output_dir = store.default_output_dir;
        }
        return settings;
    }

    bool in_range(std::uint32_t value, std::uint32_t low, std::uint32_t high) { return value >= low && value <= high; }

    // Generous bounds for texts the rules above leave open: far longer than any real value, short enough that
    // a hostile one cannot make every settings reply megabytes long.
    constexpr std::size_t MAX_OUTPUT_DIR_BYTES = 4000; // below the system's 4096-byte path limit
    constexpr std::size_t MAX_DEVICE_ID_CHARS = 512;
    constexpr std::size_t MAX_PADDED_TEXT_CHARS = 1000; // a pattern or shortcut with its surrounding spaces

    bool is_clean_device_id(std::string_view id)
    {
        return utf8::count_chars(id) <= MAX_DEVICE_ID_CHARS && !utf8::has_control(id);
    }

    Result<void> invalid(char const* message) { return fail(AppError::invalid(message)); }

}

Result<Settings> load_settings(SettingsStore const& store)
{
    std::optional<std::string> row;
    {
        auto db = TRY(store.db->lock());
        row = TRY(select_row(*db));
    }
    return settings_from_row(store, row);
}

Result<Settings> save_settings_patch(SettingsStore const& store, SettingsPatch const& patch)
{
    // One hold of the lock from the read to the write: two saves of different fields (a camera width from one
    // window, the settings page from another) must not drop each other's change.
    auto db = TRY(store.db->lock());
    auto row = TRY(select_row(*db));
    Settings current = settings_from_row(store, row);
    Settings merged = TRY(apply_settings_patch(current, patch));
    auto statement = TRY(db->prepare(UPSERT_SETTINGS_SQL));
    TRY(statement.bind_text(1, write_settings_json(merged)));
    TRY(statement.step());
    return merged;
}

Result<Settings> apply_settings_patch(Settings const& settings, SettingsPatch const& patch)
{
    Settings merged = merge_settings_patch(settings, patch);
    TRY(validate_settings(merged));
    return merged;
}

std::optional<char const*> output_dir_problem(std::string_view output_dir)
{
    if (utf8::has_control(output_dir))
        return "A pasta das gravações não pode conter caracteres de controle.";
    if (output_dir.size() > MAX_OUTPUT_DIR_BYTES)
        return "O caminho da pasta das gravações é longo demais.";
    if (!std::filesystem::path(std::string(utf8::trim(output_dir))).is_absolute())
        return "A pasta das gravações precisa ser um caminho completo, a partir da raiz.";
    return std::nullopt;
}

Result<void> validate_settings(Settings const& s)
{
    if (!in_range(s.camera_width, 200, 900))
        return invalid("A largura da câmera deve ficar entre 200 e 900 pixels.");
    if (utf8::count_chars(s.camera_id) > 300 || utf8::has_control(s.camera_id))
        return invalid("Identificador de câmera inválido.");
    if (!(s.preferred_encoder.empty() || s.preferred_encoder == "nvenc" || s.preferred_encoder == "qsv"
            || s.preferred_encoder == "amf"))
        return invalid("Encoder preferido inválido. Use automático, NVIDIA, Intel ou AMD.");
    if (utf8::trim(s.output_dir).empty())
        return invalid("A pasta das gravações não pode ficar vazia.");
    if (auto problem = output_dir_problem(s.output_dir))
        return invalid(*problem);
    auto pattern = utf8::trim(s.file_name_pattern);
    if (auto length = utf8::count_chars(pattern); length < 1 || length > 120
        || utf8::count_chars(s.file_name_pattern) > MAX_PADDED_TEXT_CHARS)
        return invalid("O padrão de nome deve ter de 1 a 120 caracteres.");
    if (pattern.find_first_of("<>:\"/\\|?*") != std::string_view::npos || utf8::has_control(pattern))
        return invalid("O padrão de nome não pode conter < > : \" / \\ | ? * nem caracteres de controle.");
    if (s.default_fps != 24 && s.default_fps != 30 && s.default_fps != 60 && s.default_fps != 120)
        return fail(AppError::invalid(fmt::format("FPS inválido ({}). Use 24, 30, 60 ou 120.", s.default_fps)));

    std::string const* hotkeys[] = { &s.hotkey_start, &s.hotkey_pause, &s.hotkey_stop, &s.hotkey_open };
    std::vector<std::string> earlier;
    for (auto const* text : hotkeys) {
        auto trimmed = utf8::trim(*text);
        auto lowered = utf8::to_lower(trimmed);
        if (lowered.empty())
            return invalid("Os atalhos não podem ficar vazios.");
        if (utf8::count_chars(lowered) > 40 || utf8::count_chars(*text) > MAX_PADDED_TEXT_CHARS)
            return invalid("Um atalho pode ter no máximo 40 caracteres.");
        for (auto const& other : earlier) {
            if (other == lowered)
                return fail(AppError::invalid(fmt::format("O atalho \"{}\" está repetido.", utf8::excerpt(trimmed))));
        }
        earlier.push_back(std::move(lowered));
    }

    if (s.system_volume > 200 || s.mic_volume > 200)
        return invalid("O volume deve ficar entre 0% e 200%.");
    if (s.audio_offset_ms < -500 || s.audio_offset_ms > 500)
        return invalid("O ajuste de sincronismo deve ficar entre -500 e 500 ms.");
    if (s.container == Container::Avi && s.default_codec == Codec::H265)
        return invalid("O formato AVI só aceita o codec H.264.");
    if (s.default_quality == Quality::Custom && !in_range(s.custom_bitrate_kbps, 500, 100000))
        return invalid("O bitrate personalizado deve ficar entre 500 e 100000 kbps.");
    if (s.disk_stop_mb > s.disk_warn_mb)
        return invalid("O limite crítico de disco não pode ser maior que o de aviso.");
    if (!is_clean_device_id(s.system_device_id) || !is_clean_device_id(s.mic_device_id))
        return invalid("Identificador de dispositivo de áudio inválido.");
    return {};
}

Result<void> prepare_output_dir(std::string_view output_dir)
{
    std::filesystem::path const folder { std::string(output_dir) };
    auto const shown = [](std::filesystem::path const& path) { return utf8::sanitize(path.native()); };
    // The nearest part of the path that exists must be a folder: "/etc/passwd" or "/etc/passwd/videos" names a
    // file, "/dev/null" a device.
    std::error_code error;
    auto existing = folder;
    while (!std::filesystem::exists(std::filesystem::symlink_status(existing, error)) && existing.has_relative_path())
        existing = existing.parent_path();
    if (!std::filesystem::is_directory(existing, error))
        return fail(AppError::invalid(fmt::format(
            "A pasta das gravações não pode ser usada: {} é um arquivo, não uma pasta.", shown(existing))));
    if (existing != folder) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            // mkdir's ENOENT under an existing folder is a file system without new folders (/proc, /sys).
            auto cause
                = error.value() == ENOENT ? std::string("esse lugar não aceita pastas novas") : error_cause(error);
            return fail(AppError::invalid(fmt::format("Não foi possível criar a pasta das gravações: {}.", cause)));
        }
    }
    // Only a real write says whether recordings can be saved: mode bits do not stop root, a read-only mount
    // stops everyone.
    auto probe = (folder / ".vlk-teste-escrita-XXXXXX").native();
    int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        int const refused = errno;
        auto cause = refused == ENOENT ? std::string("esse lugar não aceita arquivos novos") : errno_cause(refused);
        return fail(AppError::invalid(fmt::format("Não é possível gravar na pasta das gravações: {}.", cause)));
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

Result<Settings> update_settings(
    SettingsStore const& store, Guarded<HotkeySet>& hotkeys, SettingsPatch const& patch, UpdateHooks const& hooks)
{
    // Updates run on worker threads and each registers the shortcuts of the row it saved: one at a time, so the
    // shortcuts registered and kept last are those of the row written last. Held across the disk and the main
    // thread's registration, so no caller on the main thread may take it.
    static std::mutex updating;
    std::scoped_lock serial(updating);
    Settings current = TRY(load_settings(store));
    Settings merged = TRY(apply_settings_patch(current, patch));
    TRY(validate_hotkeys(merged));
    // A folder that cannot take recordings is refused now, not at the next start.
    if (merged.output_dir != current.output_dir)
        TRY(prepare_output_dir(merged.output_dir));
    if (hooks.apply_autostart) {
        if (auto applied = hooks.apply_autostart(merged.start_with_windows); !applied)
            return fail(AppError::invalid(
                "Não foi possível alterar o início com o sistema: " + app_error_text(applied.error())));
    }
    Settings saved = TRY(save_settings_patch(store, patch));
    log::info("velkar_lib::commands", "configuracoes atualizadas");

    // The shortcuts of what was saved: the row may have changed between the first read and the save.
    HotkeySet parsed = TRY(validate_hotkeys(saved));
    Result<void> registered {};
    if (hooks.register_hotkeys)
        registered = hooks.register_hotkeys(parsed);
    // Registering drops the old shortcuts first, so even after a partial failure the system holds only new ones;
    // matching presses against the old set would leave every shortcut dead.
    if (auto held = hotkeys.lock())
        **held = parsed;
    if (!registered)
        return fail(registered.error());
    return saved;
}

}
