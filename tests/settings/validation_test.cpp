/*
 * Checks the rules on settings and shortcuts purely in memory, with no database or system calls
 * involved. Most tests take one valid record, break a field or two and compare the resulting
 * message word for word, so the texts shown to the user are pinned along with the limits. Two
 * stages are covered: validate_settings looks at shortcuts as text only, while parse_hotkey and
 * validate_hotkeys turn them into key combinations and find the clashes that text cannot show. The
 * order in which failures are reported is part of what is tested.
 */
#include "settings/hotkey.h"
#include "settings/store.h"

#include <gtest/gtest.h>

#include <functional>

namespace velkar::settings {
namespace {

    // A fresh record that passes the rules, so a failure in a test comes from the change made
    // there. The folder is set explicitly because an absolute path is required.
    Settings valid()
    {
        Settings s = default_settings();
        s.output_dir = "/home/ana/Vídeos/Velkar";
        return s;
    }

    // Folds success and failure into one string, so a table needs a single expected column and a
    // mismatch prints the message that was actually given.
    std::string outcome(Settings const& s)
    {
        auto checked = validate_settings(s);
        return checked ? "ok" : app_error_text(checked.error());
    }

    TEST(SettingsRules, EachRuleWithItsMessageAndBounds)
    {
        struct Case {
            char const* name;
            // Changes the record in place. It must hold a callable, since calling an empty
            // std::function throws; the "defaults" case therefore passes a lambda with an empty
            // body.
            std::function<void(Settings&)> change;
            char const* result;
        };
        std::string s121(121, 'a');
        // Limits are tested on both sides where possible. Lengths of patterns and shortcuts count
        // after trimming, but an overlong raw text is refused too: 2 + 120 + 2 characters pass,
        // while 5000 spaces and a "p" do not. The NUL case gives its length, 9 + 1 + 3 = 13,
        // because a plain C string would end at the NUL. "\xc2\x85" is U+0085 in UTF-8, a control
        // character beyond ASCII.
        Case const cases[] = {
            { "defaults", [](Settings&) {}, "ok" },
            { "width 200", [](Settings& s) { s.camera_width = 200; }, "ok" },
            { "width 900", [](Settings& s) { s.camera_width = 900; }, "ok" },
            { "width 199", [](Settings& s) { s.camera_width = 199; },
                "A largura da câmera deve ficar entre 200 e 900 pixels." },
            { "width 901", [](Settings& s) { s.camera_width = 901; },
                "A largura da câmera deve ficar entre 200 e 900 pixels." },
            { "camera id 300 chars",
                [](Settings& s) {
                    s.camera_id.clear();
                    // 300 letters of two UTF-8 bytes each, 600 bytes in all, are accepted: the
                    // limit counts characters, not bytes.
                    for (int i = 0; i < 300; ++i)
                        s.camera_id += "é";
                },
                "ok" },
            { "camera id 301 chars", [](Settings& s) { s.camera_id = std::string(301, 'c'); },
                "Identificador de câmera inválido." },
            { "camera id control", [](Settings& s) { s.camera_id = "cam\x7f"; }, "Identificador de câmera inválido." },
            { "camera id C1 control", [](Settings& s) { s.camera_id = "cam\xc2\x85"; },
                "Identificador de câmera inválido." },
            { "encoder qsv", [](Settings& s) { s.preferred_encoder = "qsv"; }, "ok" },
            { "encoder NVENC", [](Settings& s) { s.preferred_encoder = "NVENC"; },
                "Encoder preferido inválido. Use automático, NVIDIA, Intel ou AMD." },
            { "output blank", [](Settings& s) { s.output_dir = " \t\u3000"; },
                "A pasta das gravações não pode ficar vazia." },
            { "output with NUL", [](Settings& s) { s.output_dir = std::string("/home/ana\0zzz", 13); },
                "A pasta das gravações não pode conter caracteres de controle." },
            { "output with line feed", [](Settings& s) { s.output_dir = "/home/ana/\nVelkar"; },
                "A pasta das gravações não pode conter caracteres de controle." },
            { "output relative", [](Settings& s) { s.output_dir = "Videos/Velkar"; },
                "A pasta das gravações precisa ser um caminho completo, a partir da raiz." },
            { "output option-like", [](Settings& s) { s.output_dir = "-y"; },
                "A pasta das gravações precisa ser um caminho completo, a partir da raiz." },
            { "output absolute with spaces around", [](Settings& s) { s.output_dir = "  /dados/gravações "; }, "ok" },
            { "output 4000 bytes", [](Settings& s) { s.output_dir = "/" + std::string(3999, 'd'); }, "ok" },
            { "output 4001 bytes", [](Settings& s) { s.output_dir = "/" + std::string(4000, 'd'); },
                "O caminho da pasta das gravações é longo demais." },
            { "pattern in a sea of spaces", [](Settings& s) { s.file_name_pattern = std::string(5000, ' ') + "p"; },
                "O padrão de nome deve ter de 1 a 120 caracteres." },
            { "pattern 120 with spaces", [](Settings& s) { s.file_name_pattern = "  " + std::string(120, 'p') + "  "; },
                "ok" },
            { "pattern 121", [s121](Settings& s) { s.file_name_pattern = s121; },
                "O padrão de nome deve ter de 1 a 120 caracteres." },
            { "pattern blank", [](Settings& s) { s.file_name_pattern = "\u00a0 "; },
                "O padrão de nome deve ter de 1 a 120 caracteres." },
            { "pattern slash", [](Settings& s) { s.file_name_pattern = "a/b"; },
                "O padrão de nome não pode conter < > : \" / \\ | ? * nem caracteres de controle." },
            { "pattern tab inside", [](Settings& s) { s.file_name_pattern = "a\tb"; },
                "O padrão de nome não pode conter < > : \" / \\ | ? * nem caracteres de controle." },
            { "fps 25", [](Settings& s) { s.default_fps = 25; }, "FPS inválido (25). Use 24, 30, 60 ou 120." },
            { "fps 120", [](Settings& s) { s.default_fps = 120; }, "ok" },
            { "hotkey empty", [](Settings& s) { s.hotkey_stop = "  "; }, "Os atalhos não podem ficar vazios." },
            { "hotkey 41 chars", [](Settings& s) { s.hotkey_open = std::string(41, 'k'); },
                "Um atalho pode ter no máximo 40 caracteres." },
            { "hotkey in a sea of spaces", [](Settings& s) { s.hotkey_open = std::string(10'000'000, ' ') + "F8"; },
                "Um atalho pode ter no máximo 40 caracteres." },
            { "hotkey repeated, control characters quoted escaped",
                [](Settings& s) {
                    s.hotkey_start = "\x1b";
                    s.hotkey_pause = "\x1b";
                },
                "O atalho \"\\u001b\" está repetido." },
            { "hotkey repeated by case", [](Settings& s) { s.hotkey_pause = "  f9 "; },
                "O atalho \"f9\" está repetido." },
            { "volume 200", [](Settings& s) { s.mic_volume = 200; }, "ok" },
            { "volume 201", [](Settings& s) { s.system_volume = 201; }, "O volume deve ficar entre 0% e 200%." },
            { "offset -500", [](Settings& s) { s.audio_offset_ms = -500; }, "ok" },
            { "offset 501", [](Settings& s) { s.audio_offset_ms = 501; },
                "O ajuste de sincronismo deve ficar entre -500 e 500 ms." },
            { "avi h264", [](Settings& s) { s.container = Container::Avi; }, "ok" },
            { "avi h265",
                [](Settings& s) {
                    // Neither value is wrong alone; the rule is about the pair. The case above
                    // changes only the container and passes with the default codec.
                    s.container = Container::Avi;
                    s.default_codec = Codec::H265;
                },
                "O formato AVI só aceita o codec H.264." },
            { "custom 499",
                [](Settings& s) {
                    // The bitrate is checked only for custom quality, so both fields have to be
                    // set. 499 is one below the lower limit.
                    s.default_quality = Quality::Custom;
                    s.custom_bitrate_kbps = 499;
                },
                "O bitrate personalizado deve ficar entre 500 e 100000 kbps." },
            { "custom 100000",
                [](Settings& s) {
                    // The upper limit itself is still allowed.
                    s.default_quality = Quality::Custom;
                    s.custom_bitrate_kbps = 100000;
                },
                "ok" },
            { "high ignores bitrate",
                [](Settings& s) {
                    // The same field with a value far below 500 passes here, since another quality
                    // leaves it unused. A leftover bitrate must not block a save.
                    s.default_quality = Quality::High;
                    s.custom_bitrate_kbps = 1;
                },
                "ok" },
            { "disk equal", [](Settings& s) { s.disk_stop_mb = 5120; }, "ok" },
            { "disk stop above warn", [](Settings& s) { s.disk_stop_mb = 5121; },
                "O limite crítico de disco não pode ser maior que o de aviso." },
            { "device ids of real length",
                [](Settings& s) {
                    // Real ids contain dots, dashes, underscores and braces, so the rule must not
                    // narrow the characters to letters and digits. The second has 18 + 36 + 1 = 55
                    // characters, far below the accepted 512.
                    s.system_device_id = "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor";
                    s.mic_device_id = "{0.0.1.00000000}.{" + std::string(36, 'f') + "}";
                },
                "ok" },
            { "device id 512 chars", [](Settings& s) { s.mic_device_id = std::string(512, 'm'); }, "ok" },
            { "device id 10 MB", [](Settings& s) { s.system_device_id = std::string(10'000'000, 's'); },
                "Identificador de dispositivo de áudio inválido." },
            { "device id control", [](Settings& s) { s.mic_device_id = "mic\n"; },
                "Identificador de dispositivo de áudio inválido." },
        };
        for (auto const& c : cases) {
            // Built anew for each case, so one change cannot leak into the next.
            Settings s = valid();
            c.change(s);
            EXPECT_EQ(outcome(s), c.result) << c.name;
        }
    }

    TEST(SettingsRules, FirstFailingRuleWins)
    {
        Settings s = valid();
        s.container = Container::Avi;
        s.default_codec = Codec::H265; // rule 11
        // Now two rules are broken, and the message of the earlier one, number 10, must be the one
        // reported.
        s.audio_offset_ms = 900; // rule 10
        EXPECT_EQ(outcome(s), "O ajuste de sincronismo deve ficar entre -500 e 500 ms.");
        s.default_fps = 0; // rule 7
        // With four broken rules the answer moves to rule 1. Only one message is given at a time,
        // so reordering the checks changes what the user sees.
        s.camera_width = 0; // rule 1
        EXPECT_EQ(outcome(s), "A largura da câmera deve ficar entre 200 e 900 pixels.");
    }

    TEST(SettingsRules, ApplyPatchChecksTheMergedRecord)
    {
        Settings stored = valid();
        // Above the default warning limit of 5120, so the stored record breaks a rule before the
        // patch is applied.
        stored.disk_stop_mb = 9000; // broken by an older version, say
        SettingsPatch patch;
        patch.camera_width = 500;
        auto merged = apply_settings_patch(stored, patch);
        ASSERT_FALSE(merged.has_value());
        // The patch itself is fine, 500 being a valid width, but the rules run on the merged
        // record. A bad field already stored therefore blocks unrelated changes until a patch
        // corrects it too.
        EXPECT_EQ(app_error_text(merged.error()), "O limite crítico de disco não pode ser maior que o de aviso.");
        EXPECT_EQ(stored.camera_width, 420u); // input unchanged
    }

    TEST(Hotkeys, ShortcutTexts)
    {
        struct Case {
            char const* text;
            std::uint32_t modifiers;
            Key key;
        };
        // Names are matched without regard to case, and blanks around each part are dropped.
        // Several spellings lead to one value: "super" and "cmd" give the same modifier, "num5"
        // and "numpad5" the same key. Modifiers are bits, so "ctrl+ctrl" is simply CONTROL.
        Case const accepted[] = {
            { "F9", 0, key_function(9) },
            { "Ctrl+F12", modifier::CONTROL, key_function(12) },
            { "  shift +  alt + k ", modifier::SHIFT | modifier::ALT, key_letter('K') },
            { "CommandOrControl+KeyZ", modifier::CONTROL, key_letter('Z') },
            { "super+cmd+digit7", modifier::SUPER, key_digit(7) },
            { "ctrl+ctrl+0", modifier::CONTROL, key_digit(0) },
            { "option+F24", modifier::ALT, key_function(24) },
            { "numpad5", 0, key_numpad(5) },
            { "num5", 0, key_numpad(5) },
            { "NumPlus", 0, Key::NumAdd },
            { "ctrl+/", modifier::CONTROL, Key::Slash },
            { "Alt+`", modifier::ALT, Key::Backquote },
            { "esc", 0, Key::Escape },
            { "PauseBreak", 0, Key::Pause },
            { "MediaPlay", 0, Key::MediaPlay },
            { "MediaPlayPause", 0, Key::MediaPlayPause },
            { "mediatrackprev", 0, Key::MediaTrackPrevious },
            { "AudioVolumeMute", 0, Key::VolumeMute },
            { "ArrowLeft", 0, Key::Left },
            { "ctrl+i", modifier::CONTROL, key_letter('I') },
        };
        for (auto const& c : accepted) {
            auto parsed = parse_hotkey(c.text);
            // An ASSERT, because the lines after it read through the result, which holds no value
            // when parsing failed.
            ASSERT_TRUE(parsed.has_value()) << c.text << ": " << app_error_text(parsed.error());
            EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
            EXPECT_EQ(parsed->key, c.key) << c.text;
        }
        // Covers empty parts, a modifier without a key, a modifier after the key, two keys,
        // numbers outside F1 to F24, a leading zero and unknown names. The dotless "ı" becomes "I"
        // under Unicode upper-casing, so matching has to fold ASCII letters only.
        char const* refused[] = { "", "Ctrl+", "Ctrl++A", "+A", "Ctrl", "A+Ctrl", "A+B", "F25", "F0", "F09", "Hyper+A",
            "KEYAA", "NUM10", "Ctrl+Çedilha", "ı" };
        for (auto const* text : refused) {
            auto parsed = parse_hotkey(text);
            EXPECT_FALSE(parsed.has_value()) << text;
        }
        // The message quotes the text without its outer blanks but in the case it was typed.
        EXPECT_EQ(app_error_text(parse_hotkey("  Ctrl+Nada ").error()), "Atalho inválido: \"Ctrl+Nada\".");
    }

    TEST(Hotkeys, IdentifierJoinsModifiersAndKey)
    {
        Hotkey h = parse_hotkey("ctrl+shift+F1").value();
        // The modifiers sit above bit 16 and the key below, here 0x70 for F1. The shift binds
        // tighter than the last |, so only the modifiers are moved. Keys have to fit in 16 bits,
        // or they would run into the modifiers.
        EXPECT_EQ(h.id(), (modifier::CONTROL | modifier::SHIFT) << 16 | 0x70u);
        // Two keys with similar names must not share an identifier, or a press of one could be
        // taken for the other.
        EXPECT_NE(parse_hotkey("MediaPlay")->id(), parse_hotkey("MediaPlayPause")->id());
    }

    TEST(Hotkeys, ValidateParsesFourAndRefusesTheSameCombination)
    {
        Settings s = valid();
        auto set = validate_hotkeys(s);
        ASSERT_TRUE(set.has_value());
        // A default-constructed HotkeySet must equal the parsed default texts. The defaults exist
        // in both forms, so changing one means changing the other.
        EXPECT_EQ(*set, HotkeySet {});

        s.hotkey_pause = "Ctrl+F1";
        // "Ctrl+F1" and "Control+F1" differ as text, so validate_settings answers "ok"; only after
        // parsing are they equal. Both checks are needed to refuse all repeats.
        s.hotkey_stop = "Control+F1"; // passes the text rules, same combination
        EXPECT_EQ(outcome(s), "ok");
        EXPECT_EQ(app_error_text(validate_hotkeys(s).error()), "Há atalhos repetidos.");

        // Pause and stop still clash at this point, yet the parse error is the one answered: the
        // texts are parsed before combinations are compared.
        s.hotkey_start = "Ctrl+Qualquer";
        EXPECT_EQ(app_error_text(validate_hotkeys(s).error()), "Atalho inválido: \"Ctrl+Qualquer\".");
    }

}
}
