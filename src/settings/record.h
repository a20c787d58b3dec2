#pragma once

// The settings record: every user preference in one value of 36 fields, its defaults, its JSON text and the
// partial form the pages send. Key order is part of the stored format.

#include "core/json_read.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkar::settings {

using json::Json;
using json::ReadResult;

enum class Codec { H264, H265 };
enum class Quality { Low, Medium, High, Custom };
enum class Container { Mp4, Avi };
enum class Resolution { Source, P720, P1080, P1440, P2160 };
enum class DiskLowAction { Stop, Warn };

/// The lower-case text of a variant: "h264", "medium", "avi", "1080p", "warn", ...
std::string_view enum_text(Codec value);
std::string_view enum_text(Quality value);
std::string_view enum_text(Container value);
std::string_view enum_text(Resolution value);
std::string_view enum_text(DiskLowAction value);

/// Exact, case-sensitive matches; anything else is the unknown-variant error listing the accepted texts.
ReadResult<Codec> codec_from_name(std::string_view text);
ReadResult<Quality> quality_from_name(std::string_view text);
ReadResult<Container> container_from_name(std::string_view text);
ReadResult<Resolution> resolution_from_name(std::string_view text);
ReadResult<DiskLowAction> disk_low_action_from_name(std::string_view text);

struct Settings {
    std::string output_dir; // outputDir
    std::string file_name_pattern { "Gravacao_{date}_{time}" }; // fileNamePattern
    Codec default_codec { Codec::H264 }; // defaultCodec
    Quality default_quality { Quality::Medium }; // defaultQuality
    std::uint32_t default_fps { 60 }; // defaultFps
    bool start_with_windows { false }; // startWithWindows
    bool minimize_to_tray { true }; // minimizeToTray
    bool notifications { true }; // notifications
    std::string hotkey_start { "F9" }; // hotkeyStart
    std::string hotkey_pause { "F10" }; // hotkeyPause
    std::string hotkey_stop { "F11" }; // hotkeyStop
    std::string hotkey_open { "Ctrl+F12" }; // hotkeyOpen
    bool capture_cursor { true }; // captureCursor
    bool record_system_audio { true }; // recordSystemAudio
    bool record_mic { true }; // recordMic
    std::string system_device_id; // systemDeviceId
    std::string mic_device_id; // micDeviceId
    std::uint32_t system_volume { 100 }; // systemVolume
    std::uint32_t mic_volume { 100 }; // micVolume
    bool separate_audio_tracks { false }; // separateAudioTracks
    bool noise_reduction { false }; // noiseReduction
    // The picture of this capture path is not late against the sound (measured about 0 ms), so new settings
    // start without an adjustment; a stored or chosen value keeps its meaning.
    std::int32_t audio_offset_ms { 0 }; // audioOffsetMs
    Resolution resolution { Resolution::Source }; // resolution
    Container container { Container::Mp4 }; // container
    std::uint32_t custom_bitrate_kbps { 8000 }; // customBitrateKbps
    std::uint32_t max_duration_minutes { 0 }; // maxDurationMinutes
    std::uint32_t max_size_mb { 0 }; // maxSizeMb
    std::uint32_t disk_warn_mb { 5120 }; // diskWarnMb
    std::uint32_t disk_stop_mb { 512 }; // diskStopMb
    DiskLowAction disk_low_action { DiskLowAction::Stop }; // diskLowAction
    std::string preferred_encoder; // preferredEncoder
    bool highlight_clicks { false }; // highlightClicks
    bool show_keystrokes { false }; // showKeystrokes
    std::string camera_id; // cameraId
    bool camera_mirror { true }; // cameraMirror
    std::uint32_t camera_width { 420 }; // cameraWidth

    bool operator==(Settings const&) const = default;
};

/// The same fields, each absent or given. A new patch has every field absent.
struct SettingsPatch {
    std::optional<std::string> output_dir;
    std::optional<std::string> file_name_pattern;
    std::optional<Codec> default_codec;
    std::optional<Quality> default_quality;
    std::optional<std::uint32_t> default_fps;
    std::optional<bool> start_with_windows;
    std::optional<bool> minimize_to_tray;
    std::optional<bool> notifications;
    std::optional<std::string> hotkey_start;
    std::optional<std::string> hotkey_pause;
    std::optional<std::string> hotkey_stop;
    std::optional<std::string> hotkey_open;
    std::optional<bool> capture_cursor;
    std::optional<bool> record_system_audio;
    std::optional<bool> record_mic;
    std::optional<std::string> system_device_id;
    std::optional<std::string> mic_device_id;
    std::optional<std::uint32_t> system_volume;
    std::optional<std::uint32_t> mic_volume;
    std::optional<bool> separate_audio_tracks;
    std::optional<bool> noise_reduction;
    std::optional<std::int32_t> audio_offset_ms;
    std::optional<Resolution> resolution;
    std::optional<Container> container;
    std::optional<std::uint32_t> custom_bitrate_kbps;
    std::optional<std::uint32_t> max_duration_minutes;
    std::optional<std::uint32_t> max_size_mb;
    std::optional<std::uint32_t> disk_warn_mb;
    std::optional<std::uint32_t> disk_stop_mb;
    std::optional<DiskLowAction> disk_low_action;
    std::optional<std::string> preferred_encoder;
    std::optional<bool> highlight_clicks;
    std::optional<bool> show_keystrokes;
    std::optional<std::string> camera_id;
    std::optional<bool> camera_mirror;
    std::optional<std::uint32_t> camera_width;

    bool operator==(SettingsPatch const&) const = default;
};

inline constexpr int SETTINGS_FIELD_COUNT = 36;

Settings default_settings();

/// The record as a JSON value with the 36 keys in order (for replies to the pages).
Json settings_to_json(Settings const& settings);
/// The record as compact JSON text, keys in order, non-ASCII kept as UTF-8. Cannot fail.
std::string write_settings_json(Settings const& settings);

/// Reads the stored text: an object (unknown keys skipped, a known key only once, missing keys take their
/// defaults) or an array of up to 36 values in field order. Nothing but white space may follow.
ReadResult<Settings> read_settings_json(std::string_view text);

/// For a stored text that read_settings_json refused: every field of a JSON object that reads on its own
/// on its own, defaults for the rest; the defaults when the text is no JSON object at all.
/// Keeps one bad field from costing the user all the others.
Settings salvage_settings_json(std::string_view text);

/// Reads the `patch` argument: an object (null and unknown keys mean absent) or an array of exactly 36
/// values or nulls.
ReadResult<SettingsPatch> read_settings_patch(Json const& value);

/// The field number (1 to 36) of a key, or nothing for any other text.
std::optional<int> settings_field_from_key(std::string_view key);

/// The record with every field the patch carries replaced (no validation).
Settings merge_settings_patch(Settings settings, SettingsPatch const& patch);

}
