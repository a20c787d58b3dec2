/*
 * Fixes the stored JSON form of the settings and the rules for reading it. There are two strict
 * readers, one for a whole record and one for a patch that holds just the changed fields, and both
 * give a value or an error text. A third, the salvage reader, gives no error: it keeps the fields
 * it can read and fills in defaults for the others. Most expectations start from
 * default_settings(), so changing a default or the order of fields touches the stored text, the
 * array form and the field numbers together.
 */
#include "settings/record.h"

#include <gtest/gtest.h>

namespace velkar::settings {
namespace {

    // Written without spaces, and with the keys in the order that also gives the fields their
    // numbers, from outputDir as 1 to cameraWidth as 36.
    constexpr std::string_view DEFAULT_TEXT
        = R"({"outputDir":"","fileNamePattern":"Gravacao_{date}_{time}","defaultCodec":"h264","defaultQuality":"medium",)"
          R"("defaultFps":60,"startWithWindows":false,"minimizeToTray":true,"notifications":true,"hotkeyStart":"F9",)"
          R"("hotkeyPause":"F10","hotkeyStop":"F11","hotkeyOpen":"Ctrl+F12","captureCursor":true,"recordSystemAudio":true,)"
          R"("recordMic":true,"systemDeviceId":"","micDeviceId":"","systemVolume":100,"micVolume":100,)"
          R"("separateAudioTracks":false,"noiseReduction":false,"audioOffsetMs":0,"resolution":"source","container":"mp4",)"
          R"("customBitrateKbps":8000,"maxDurationMinutes":0,"maxSizeMb":0,"diskWarnMb":5120,"diskStopMb":512,)"
          R"("diskLowAction":"stop","preferredEncoder":"","highlightClicks":false,"showKeystrokes":false,"cameraId":"",)"
          R"("cameraMirror":true,"cameraWidth":420})";

    TEST(SettingsRecord, DefaultRecordWritesTheExactStoredText)
    {
        std::string text = write_settings_json(default_settings());
        // Checked apart from the text, so that a change in length is told as a number before the
        // long comparison.
        EXPECT_EQ(text.size(), 758u);
        EXPECT_EQ(text, DEFAULT_TEXT);
        auto back = read_settings_json(text);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, default_settings());
    }

    TEST(SettingsRecord, TextsRoundTripWithEscapesAndRawUtf8)
    {
        Settings s = default_settings();
        s.output_dir = "/home/ana/Vídeos/\"aspas\" e \\barra\\";
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // f of fim would become part of it.
        s.file_name_pattern = "linha\nnova\ttab\x01"
                              "fim\x7f";
        s.camera_id = "câmera — ação 日本";
        s.audio_offset_ms = -250;
        s.default_codec = Codec::H265;
        s.resolution = Resolution::P1440;
        s.disk_low_action = DiskLowAction::Warn;
        std::string text = write_settings_json(s);
        // Only the quotes and backslashes gain an escape; the accented letter stays as raw UTF-8.
        EXPECT_NE(text.find(R"("outputDir":"/home/ana/Vídeos/\"aspas\" e \\barra\\")"), std::string::npos) << text;
        EXPECT_NE(text.find("linha\\nnova\\ttab\\u0001fim\x7f"), std::string::npos) << text;
        EXPECT_NE(text.find("\"audioOffsetMs\":-250"), std::string::npos);
        EXPECT_NE(text.find("\"resolution\":\"1440p\""), std::string::npos);
        auto back = read_settings_json(text);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, s);
    }

    TEST(SettingsRecord, TextReadingRules)
    {
        // One text and what the whole-record reader must make of it.
        struct Case {
            char const* text;
            char const* error; // Null when the text reads; else a part of the error.
        };
        // The limits are met exactly: 4294967295 still fits u32 and 4294967296 does not, and i32
        // ends at -2147483648. A fraction or an exponent makes a number floating point even when
        // its value is whole, so 6e1 is refused although it equals 60. A known key may appear
        // once, while unknown keys may repeat and hold anything well formed.
        Case const cases[] = {
            { "{}", nullptr },
            { "  []", nullptr },
            { R"({"x":{"a":[1,{"b":2}],"a":3},"y":[null],"x":1})", nullptr }, // unknown keys, repeated, nested
            { R"({"defaultFps":4294967295})", nullptr },
            { R"({"audioOffsetMs":-2147483648})", nullptr },
            { R"({"container":{"avi":null}})", nullptr },
            { R"({"defaultFps":60,"defaultFps":60})", "duplicate field `defaultFps`" },
            { R"({"defaultFps":-1})", "invalid value: integer `-1`, expected u32" },
            { R"({"defaultFps":4294967296})", "invalid value: integer `4294967296`" },
            { R"({"defaultFps":60.5})", "invalid type: floating point `60.5`" },
            { R"({"defaultFps":6e1})", "invalid type: floating point" },
            { R"({"defaultFps":null})", "invalid type: null" },
            { R"({"audioOffsetMs":-2147483649})", "invalid value: integer `-2147483649`, expected i32" },
            // Integers past 64 bits are out of range like any other, not another type.
            { R"({"defaultFps":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u32 at field `defaultFps`" },
            { R"({"audioOffsetMs":-9223372036854775809})", "invalid value: integer `-9223372036854775809`, expected i32" },
            { R"({"notifications":123456789012345678901234567890})", "invalid type: integer `123456789012345678901234567890`, expected a boolean" },
            { R"({"x":123456789012345678901234567890})", nullptr },
            { R"({"defaultFps":1e20})", "invalid type: floating point" },
            { R"({"outputDir":null})", "invalid type: null, expected a string at field `outputDir`" },
            { R"({"notifications":1})", "invalid type: integer `1`, expected a boolean" },
            { R"({"container":"MP4"})", "unknown variant `MP4`, expected `mp4` or `avi`" },
            { R"({"defaultQuality":"best"})", "expected one of `low`, `medium`, `high`, `custom`" },
            { R"({"container":{"avi":1}})", "invalid type: integer `1`" },
            { R"({"container":{"avi":null,"mp4":null}})", "map with a single key" },
            { R"({"x":[1,}})", "syntax error" }, // unknown keys must still be well-formed
            { R"({} x)", "syntax error" },
            { "42", "invalid type: integer `42`, expected struct Settings" },
            { R"("texto")", "expected struct Settings" },
        };
        for (auto const& c : cases) {
            auto read = read_settings_json(c.text);
            if (!c.error) {
                EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error();
            } else {
                ASSERT_FALSE(read.has_value()) << c.text;
                // Looks for a part of the message, so the rows can leave out the text around it.
                EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << " gave " << read.error();
            }
        }
        // A missing field takes its default, so the empty object is a complete record.
        EXPECT_EQ(read_settings_json("{}").value(), default_settings());
        // A known name counts at the top level only; inside an unknown key it is skipped, and the
        // width stays 420.
        EXPECT_EQ(read_settings_json(R"({"x":{"cameraWidth":1}})").value(), default_settings());
        // An enum value may also come as an object with the name as its single key and null as the
        // value.
        EXPECT_EQ(read_settings_json(R"({"container":{"avi":null}})")->container, Container::Avi);
        EXPECT_EQ(read_settings_json(R"({"defaultFps":4294967295})")->default_fps, 4294967295u);
    }

    TEST(SettingsRecord, ArrayFormFillsFieldsInOrder)
    {
        // The five values fill fields 1 to 5 by position, the codec in its object form, and the
        // other 31 keep their defaults.
        auto read = read_settings_json(R"(["/v","P",{"h265":null},"high",30])");
        ASSERT_TRUE(read.has_value()) << read.error();
        Settings expected = default_settings();
        expected.output_dir = "/v";
        expected.file_name_pattern = "P";
        expected.default_codec = Codec::H265;
        expected.default_quality = Quality::High;
        expected.default_fps = 30;
        EXPECT_EQ(*read, expected);

        // Drops the keys and keeps the values in order. Reading them back gives the same record
        // only if the object lists its fields in the order the array form expects.
        Json all = settings_to_json(default_settings());
        Json array = Json::array();
        for (auto const& [key, value] : all.items())
            array.push_back(value);
        EXPECT_EQ(read_settings_json(array.dump()).value(), default_settings());
        // The array already held 36 values, so a 37th has no field to go to.
        array.push_back(1);
        auto too_long = read_settings_json(array.dump());
        ASSERT_FALSE(too_long.has_value());
        EXPECT_NE(too_long.error().find("trailing characters"), std::string::npos);
    }

    TEST(SettingsPatch, ReadingRules)
    {
        // In a patch null means not given, just like a missing key, and an unknown key is ignored.
        auto patch = read_settings_patch(Json::parse(R"({"cameraWidth":null,"desconhecido":{"a":1}})"));
        ASSERT_TRUE(patch.has_value()) << patch.error();
        EXPECT_EQ(*patch, SettingsPatch {});

        auto some
            = read_settings_patch(Json::parse(R"({"cameraWidth":500,"container":{"avi":null},"hotkeyStart":" F2 "})"));
        ASSERT_TRUE(some.has_value()) << some.error();
        EXPECT_EQ(some->camera_width, 500u);
        EXPECT_EQ(some->container, Container::Avi);
        EXPECT_EQ(some->hotkey_start, " F2 "); // stored as sent
        // Absent fields stay empty and do not take a default, so a merge can tell them from fields
        // that were sent.
        EXPECT_FALSE(some->default_fps.has_value());

        // The array form of a patch must have all 36 places, with null for the unchanged ones; a
        // whole record may be shorter.
        EXPECT_EQ(read_settings_patch(Json(std::vector<Json>(36, nullptr))).value(), SettingsPatch {});

        struct Case {
            Json value;
            char const* error;
        };
        // The rows cover a wrong array length, a value that is no object or array, malformed enum
        // objects and numbers of the wrong kind.
        Case const cases[] = {
            { Json(std::vector<Json>(35, nullptr)),
                "invalid length 35, expected struct SettingsPatch with 36 elements" },
            { Json(std::vector<Json>(37, nullptr)), "invalid length 37, expected fewer elements in array" },
            { Json("texto"), "invalid type: string \"texto\", expected struct SettingsPatch" },
            { Json(5), "invalid type: integer `5`, expected struct SettingsPatch" },
            { Json(nullptr), "invalid type: null, expected struct SettingsPatch" },
            { Json::parse(R"({"container":{}})"), "invalid value: map, expected map with a single key" },
            { Json::parse(R"({"container":{"avi":null,"mp4":null}})"), "map with a single key" },
            { Json::parse(R"({"container":{"avi":1}})"), "invalid type: integer `1`" },
            { Json::parse(R"({"container":true})"), "invalid type: boolean `true`, expected string or map" },
            { Json::parse(R"({"defaultFps":60.0})"), "invalid type: floating point" },
            { Json::parse(R"({"systemVolume":-5})"),
                "invalid value: integer `-5`, expected u32 at field `systemVolume`" },
        };
        for (auto const& c : cases) {
            auto read = read_settings_patch(c.value);
            // Fatal, because error() is read next.
            ASSERT_FALSE(read.has_value()) << c.value.dump();
            EXPECT_NE(read.error().find(c.error), std::string::npos) << c.value.dump() << " gave " << read.error();
        }
    }

    TEST(SettingsPatch, MergeReplacesOnlyGivenFields)
    {
        SettingsPatch patch;
        patch.camera_width = 300;
        // The spaces around the path must survive: merging copies the value and does not trim it.
        patch.output_dir = "  /x  ";
        patch.disk_low_action = DiskLowAction::Warn;
        Settings merged = merge_settings_patch(default_settings(), patch);
        Settings expected = default_settings();
        expected.camera_width = 300;
        expected.output_dir = "  /x  ";
        expected.disk_low_action = DiskLowAction::Warn;
        // Comparing whole records also shows that the fields the patch left out were not touched.
        EXPECT_EQ(merged, expected);
    }

    TEST(SettingsRecord, FieldNumbersFollowTheStoredOrder)
    {
        // Numbers start at 1, not 0, and the last is 36.
        EXPECT_EQ(settings_field_from_key("outputDir"), 1);
        EXPECT_EQ(settings_field_from_key("defaultQuality"), 4);
        EXPECT_EQ(settings_field_from_key("cameraWidth"), 36);
        // Keys must match in case as well; an unknown one gives no number.
        EXPECT_EQ(settings_field_from_key("camerawidth"), std::nullopt);
        EXPECT_EQ(codec_from_name("h264").value(), Codec::H264);
        EXPECT_EQ(resolution_from_name("2160p").value(), Resolution::P2160);
        EXPECT_EQ(enum_text(Resolution::P720), "720p");
        EXPECT_EQ(disk_low_action_from_name("Stop").error(), "unknown variant `Stop`, expected `stop` or `warn`");
    }

    TEST(SettingsRecord, SalvageKeepsTheFieldsThatStillRead)
    {
        // A value from a newer version in one field must not cost the user the others.
        Settings s
            = salvage_settings_json(R"({"cameraWidth":640,"container":"mkv","defaultFps":30,"cameraMirror":"sim"})");
        Settings expected = default_settings();
        expected.camera_width = 640;
        expected.default_fps = 30;
        EXPECT_EQ(s, expected);
        // With no JSON to take fields from, the result is the full set of defaults.
        EXPECT_EQ(salvage_settings_json("não é json"), default_settings());
    }

    TEST(SettingsRecord, DamagedTextsNeverThrowOrCrash)
    {
        // Every single-byte change of a stored record, including ones that break UTF-8 or nest values, must come
        // back as a value or an error: the stored row is outside input.
        std::string text(DEFAULT_TEXT);
        // Signs that open, close or split values, parts of numbers, a zero byte and two bytes that
        // break UTF-8: ff never occurs in it, and c3 calls for a second byte that ASCII text does
        // not supply. With 758 positions and 15 replacements, each reader gets 11370 texts.
        char const replacements[]
            = { '\0', '"', '\\', '{', '[', ']', '}', ',', ':', '9', '-', '.', 'e', '\xff', '\xc3' };
        std::size_t refused = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            for (char r : replacements) {
                // A fresh copy each time, so that exactly one byte differs from the stored text.
                std::string damaged = text;
                damaged[i] = r;
                auto read = read_settings_json(damaged);
                // Some changes still read, such as another digit in a number, so refusals are
                // counted and not demanded for each text.
                refused += read.has_value() ? 0 : 1;
                (void)salvage_settings_json(damaged);
            }
        }
        // Makes sure that the damage was noticed at all; a reader that accepted everything would
        // pass the loop.
        EXPECT_GT(refused, 0u);
        EXPECT_FALSE(read_settings_json(std::string(100000, '[')).has_value());
        // Here the brackets balance, so the refusal cannot come from a missing end. Either text
        // must give an error without using up the stack.
        EXPECT_FALSE(read_settings_json(std::string(100000, '[') + std::string(100000, ']')).has_value());
    }

}
}
