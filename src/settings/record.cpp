#include "settings/record.h"

#include <array>

namespace velkar::settings {

namespace {

// The 36 fields in their stored order: the JSON key and the member of Settings / SettingsPatch.
#define VELKAR_SETTINGS_FIELDS(X)                                                                                      \
    X(outputDir, output_dir)                                                                                           \
    X(fileNamePattern, file_name_pattern)                                                                              \
    X(defaultCodec, default_codec)                                                                                     \
    X(defaultQuality, default_quality)                                                                                 \
    X(defaultFps, default_fps)                                                                                         \
    X(startWithWindows, start_with_windows)                                                                            \
    X(minimizeToTray, minimize_to_tray)                                                                                \
    X(notifications, notifications)                                                                                    \
    X(hotkeyStart, hotkey_start)                                                                                       \
    X(hotkeyPause, hotkey_pause)                                                                                       \
    X(hotkeyStop, hotkey_stop)                                                                                         \
    X(hotkeyOpen, hotkey_open)                                                                                         \
    X(captureCursor, capture_cursor)                                                                                   \
    X(recordSystemAudio, record_system_audio)                                                                          \
    X(recordMic, record_mic)                                                                                           \
    X(systemDeviceId, system_device_id)                                                                                \
    X(micDeviceId, mic_device_id)                                                                                      \
    X(systemVolume, system_volume)                                                                                     \
    X(micVolume, mic_volume)                                                                                           \
    X(separateAudioTracks, separate_audio_tracks)                                                                      \
    X(noiseReduction, noise_reduction)                                                                                 \
    X(audioOffsetMs, audio_offset_ms)                                                                                  \
    X(resolution, resolution)                                                                                          \
    X(container, container)                                                                                            \
    X(customBitrateKbps, custom_bitrate_kbps)                                                                          \
    X(maxDurationMinutes, max_duration_minutes)                                                                        \
    X(maxSizeMb, max_size_mb)                                                                                          \
    X(diskWarnMb, disk_warn_mb)                                                                                        \
    X(diskStopMb, disk_stop_mb)                                                                                        \
    X(diskLowAction, disk_low_action)                                                                                  \
    X(preferredEncoder, preferred_encoder)                                                                             \
    X(highlightClicks, highlight_clicks)                                                                               \
    X(showKeystrokes, show_keystrokes)                                                                                 \
    X(cameraId, camera_id)                                                                                             \
    X(cameraMirror, camera_mirror)                                                                                     \
    X(cameraWidth, camera_width)

    constexpr std::array<std::string_view, SETTINGS_FIELD_COUNT> KEYS = {
#define VELKAR_KEY(key, member) #key,
        VELKAR_SETTINGS_FIELDS(VELKAR_KEY)
#undef VELKAR_KEY
    };

    // Calls fn(number, key, field) for each field of a Settings or SettingsPatch, in order.
    template <typename Record, typename Fn> void for_each_field(Record& record, Fn&& fn)
    {
        int number = 0;
#define VELKAR_VISIT(key, member) fn(++number, std::string_view(#key), record.member);
        VELKAR_SETTINGS_FIELDS(VELKAR_VISIT)
#undef VELKAR_VISIT
    }

    template <typename T> ReadResult<T> read_as(Json const& value);

    template <> ReadResult<std::string> read_as<std::string>(Json const& value) { return json::read_text(value); }
    template <> ReadResult<bool> read_as<bool>(Json const& value) { return json::read_bool(value); }
    template <> ReadResult<std::uint32_t> read_as<std::uint32_t>(Json const& value) { return json::read_u32(value); }
    template <> ReadResult<std::int32_t> read_as<std::int32_t>(Json const& value) { return json::read_i32(value); }
    template <> ReadResult<Codec> read_as<Codec>(Json const& value) { return json::read_enum(value, codec_from_name); }
    template <> ReadResult<Quality> read_as<Quality>(Json const& value)
    {
        return json::read_enum(value, quality_from_name);
    }
    template <> ReadResult<Container> read_as<Container>(Json const& value)
    {
        return json::read_enum(value, container_from_name);
    }
    template <> ReadResult<Resolution> read_as<Resolution>(Json const& value)
    {
        return json::read_enum(value, resolution_from_name);
    }
    template <> ReadResult<DiskLowAction> read_as<DiskLowAction>(Json const& value)
    {
        return json::read_enum(value, disk_low_action_from_name);
    }

    template <typename T> Json to_json(T const& value)
    {
        if constexpr (std::is_enum_v<T>)
            return Json(std::string(enum_text(value)));
        else
            return Json(value);
    }

    // Reads one value into field `number` of a Settings. Errors name the key.
    ReadResult<void> read_settings_field(Settings& settings, int number, Json const& value)
    {
        std::optional<std::string> error;
        for_each_field(settings, [&](int n, std::string_view key, auto& field) {
            if (n != number)
                return;
            using T = std::remove_reference_t<decltype(field)>;
            auto read = read_as<T>(value);
            if (read)
                field = std::move(*read);
            else
                error = json::at_field(std::move(read).error(), key);
        });
        if (error)
            return std::unexpected(std::move(*error));
        return {};
    }

    // Reads one value into field `number` of a patch; null leaves it absent.
    ReadResult<void> read_patch_field(SettingsPatch& patch, int number, Json const& value)
    {
        if (value.is_null())
            return {};
        std::optional<std::string> error;
        for_each_field(patch, [&](int n, std::string_view key, auto& field) {
            if (n != number)
                return;
            using T = typename std::remove_reference_t<decltype(field)>::value_type;
            auto read = read_as<T>(value);
            if (read)
                field = std::move(*read);
            else
                error = json::at_field(std::move(read).error(), key);
        });
        if (error)
            return std::unexpected(std::move(*error));
        return {};
    }

    template <typename E, std::size_t N>
    ReadResult<E> from_name(std::string_view text, std::array<std::string_view, N> const& names,
        std::initializer_list<std::string_view> accepted)
    {
        for (std::size_t i = 0; i < N; ++i) {
            if (names[i] == text)
                return static_cast<E>(i);
        }
        return std::unexpected(json::unknown_variant(text, accepted));
    }

    constexpr std::array<std::string_view, 2> CODEC_NAMES = { "h264", "h265" };
    constexpr std::array<std::string_view, 4> QUALITY_NAMES = { "low", "medium", "high", "custom" };
    constexpr std::array<std::string_view, 2> CONTAINER_NAMES = { "mp4", "avi" };
    constexpr std::array<std::string_view, 5> RESOLUTION_NAMES = { "source", "720p", "1080p", "1440p", "2160p" };
    constexpr std::array<std::string_view, 2> DISK_LOW_ACTION_NAMES = { "stop", "warn" };

}

std::string_view enum_text(Codec value) { return CODEC_NAMES[static_cast<std::size_t>(value)]; }
std::string_view enum_text(Quality value) { return QUALITY_NAMES[static_cast<std::size_t>(value)]; }
std::string_view enum_text(Container value) { return CONTAINER_NAMES[static_cast<std::size_t>(value)]; }
std::string_view enum_text(Resolution value) { return RESOLUTION_NAMES[static_cast<std::size_t>(value)]; }
std::string_view enum_text(DiskLowAction value) { return DISK_LOW_ACTION_NAMES[static_cast<std::size_t>(value)]; }

ReadResult<Codec> codec_from_name(std::string_view text)
{
    return from_name<Codec>(text, CODEC_NAMES, { "h264", "h265" });
}
ReadResult<Quality> quality_from_name(std::string_view text)
{
    return from_name<Quality>(text, QUALITY_NAMES, { "low", "medium", "high", "custom" });
}
ReadResult<Container> container_from_name(std::string_view text)
{
    return from_name<Container>(text, CONTAINER_NAMES, { "mp4", "avi" });
}
ReadResult<Resolution> resolution_from_name(std::string_view text)
{
    return from_name<Resolution>(text, RESOLUTION_NAMES, { "source", "720p", "1080p", "1440p", "2160p" });
}
ReadResult<DiskLowAction> disk_low_action_from_name(std::string_view text)
{
    return from_name<DiskLowAction>(text, DISK_LOW_ACTION_NAMES, { "stop", "warn" });
}

Settings default_settings() { return Settings {}; }

std::optional<int> settings_field_from_key(std::string_view key)
{
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        if (KEYS[i] == key)
            return static_cast<int>(i + 1);
    }
    return std::nullopt;
}

Json settings_to_json(Settings const& settings)
{
    Json out = Json::object();
    for_each_field(
        settings, [&](int, std::string_view key, auto const& field) { out[std::string(key)] = to_json(field); });
    return out;
}

std::string write_settings_json(Settings const& settings) { return json::dump_compact(settings_to_json(settings)); }

ReadResult<Settings> read_settings_json(std::string_view text)
{
    auto parsed = json::parse_text(text, [](std::string_view key) { return settings_field_from_key(key).has_value(); });
    if (!parsed)
        return std::unexpected(std::move(parsed).error());
    Json const& value = *parsed;
    Settings settings = default_settings();
    if (value.is_object()) {
        for (auto const& [key, member] : value.items()) {
            auto number = settings_field_from_key(key);
            if (!number)
                continue;
            if (auto read = read_settings_field(settings, *number, member); !read)
                return std::unexpected(std::move(read).error());
        }
        return settings;
    }
    if (value.is_array()) {
        if (value.size() > static_cast<std::size_t>(SETTINGS_FIELD_COUNT))
            return std::unexpected(std::string("trailing characters: more than 36 elements in struct Settings"));
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = read_settings_field(settings, static_cast<int>(i + 1), value[i]); !read)
                return std::unexpected(std::move(read).error());
        }
        return settings;
    }
    return std::unexpected(json::invalid_type(value, "struct Settings"));
}

Settings salvage_settings_json(std::string_view text)
{
    Settings settings = default_settings();
    auto parsed = json::parse_text(text);
    if (!parsed || !parsed->is_object())
        return settings;
    std::array<bool, SETTINGS_FIELD_COUNT> seen {};
    for (auto const& [key, member] : parsed->items()) {
        auto number = settings_field_from_key(key);
        if (!number || seen[*number - 1])
            continue;
        seen[*number - 1] = true;
        (void)read_settings_field(settings, *number, member);
    }
    return settings;
}

ReadResult<SettingsPatch> read_settings_patch(Json const& value)
{
    SettingsPatch patch;
    if (value.is_object()) {
        for (auto const& [key, member] : value.items()) {
            auto number = settings_field_from_key(key);
            if (!number)
                continue;
            if (auto read = read_patch_field(patch, *number, member); !read)
                return std::unexpected(std::move(read).error());
        }
        return patch;
    }
    if (value.is_array()) {
        if (value.size() < static_cast<std::size_t>(SETTINGS_FIELD_COUNT))
            return std::unexpected(json::invalid_length(value.size(), "struct SettingsPatch with 36 elements"));
        if (value.size() > static_cast<std::size_t>(SETTINGS_FIELD_COUNT))
            return std::unexpected(json::invalid_length(value.size(), "fewer elements in array"));
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = read_patch_field(patch, static_cast<int>(i + 1), value[i]); !read)
                return std::unexpected(std::move(read).error());
        }
        return patch;
    }
    return std::unexpected(json::invalid_type(value, "struct SettingsPatch"));
}

Settings merge_settings_patch(Settings settings, SettingsPatch const& patch)
{
    // Both records list their fields in the same order, so the n-th patch field lands on the n-th setting.
    for_each_field(patch, [&](int number, std::string_view, auto const& given) {
        if (!given)
            return;
        for_each_field(settings, [&](int n, std::string_view, auto& field) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>,
                              typename std::remove_cvref_t<decltype(given)>::value_type>) {
                if (n == number)
                    field = *given;
            }
        });
    });
    return settings;
}

}
