/*
 * Feeds made-up facts to the diagnostics checks and compares the status, the Portuguese detail and
 * the fix hint that come back. What a check needs from the machine arrives as a plain value or a
 * callback, so no real FFmpeg, sound server, registry or encoder is involved; only temporary
 * folders are touched. The tests for single checks mostly walk a table of cases and print the case
 * when it fails. The last test hands a complete DiagnosticsEnv to build_report() and pins the
 * order, the text and the JSON of the combined result, so a change to a check's wording usually
 * has to be made in two places.
 */
#include "diagnostics.h"

#include "platform/os_info.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velkar::diagnostics {
namespace {

using capture::EncoderInfo;
using settings::Codec;

TEST(Diagnostics, FfmpegVersionFromItsBanner)
{
    struct Case {
        std::optional<std::string> output;
        // Also picks the branch in the loop: a case without a version must give the error check.
        std::optional<std::string> version;
    };
    // The version is the word after "ffmpeg version " on the first line: "7.1" needs nothing
    // behind it, while the blank version followed by a second line with 6.0 gives none, because
    // later lines don't count.
    Case const cases[] = {
        { "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\nbuilt with gcc 12\n", "5.1.9-0+deb12u1" },
        { "ffmpeg version 7.1", "7.1" },
        { "ffmpeg version ", std::nullopt },
        { "ffmpeg version    \nffmpeg version 6.0", std::nullopt },
        { "ffprobe version 5.1", std::nullopt },
        { std::nullopt, std::nullopt }, // could not run, or exited with an error after its banner
    };
    for (auto const& c : cases) {
        auto [check, version] = check_ffmpeg(c.output);
        EXPECT_EQ(version, c.version) << c.output.value_or("(none)");
        if (c.version) {
            // Compares the whole Check, so a passing check must also carry no fix.
            EXPECT_EQ(check, (Check { "ffmpeg", "FFmpeg (gravação e conversão)", CheckStatus::Ok, "Versão " + *c.version, std::nullopt }));
        } else {
            EXPECT_EQ(check.status, CheckStatus::Error);
            EXPECT_EQ(check.detail, "Não foi possível executar o FFmpeg.");
            EXPECT_EQ(check.fix, "Reinstale o Velkar ou instale o pacote ffmpeg do sistema.");
        }
    }
}

TEST(Diagnostics, FfprobeMustBeAFile)
{
    velkar::test::TempDir dir;
    // One byte is enough for Ok: the check looks at what kind of entry the path is and doesn't run
    // it.
    std::ofstream(dir / "ffprobe") << "x";
    std::filesystem::create_directory(dir / "sub");
    // A folder with the right name exists too, so a bare existence test would wrongly accept it.
    std::filesystem::create_directory(dir / "sub" / "ffprobe");
    EXPECT_EQ(check_ffprobe(dir / "ffprobe").status, CheckStatus::Ok);
    EXPECT_EQ(check_ffprobe(dir / "ffprobe").detail, "Encontrado.");
    auto folder = check_ffprobe(dir / "sub" / "ffprobe");
    EXPECT_EQ(folder.status, CheckStatus::Warn);
    EXPECT_EQ(folder.detail, "Não encontrado ao lado do programa.");
    EXPECT_EQ(folder.fix, "Reinstale o programa; sem ele a biblioteca não mostra duração e a edição pode falhar.");
}

TEST(Diagnostics, EncoderScenarios)
{
    // The two flags at the end say whether the encoder works and whether it manages 4K. The cases
    // below show both: qsv_broken is left out of the details, and x264_hd turns "até 4K" into "até
    // 1440p".
    EncoderInfo const nvenc264 { "h264_nvenc", "NVIDIA", Codec::H264, true, true };
    EncoderInfo const nvenc265 { "hevc_nvenc", "NVIDIA", Codec::H265, true, false };
    EncoderInfo const qsv_broken { "h264_qsv", "Intel", Codec::H264, false, false };
    EncoderInfo const x264 { "libx264", "CPU", Codec::H264, true, true };
    EncoderInfo const x264_hd { "libx264", "CPU", Codec::H264, true, false };
    EncoderInfo const x265 { "libx265", "CPU", Codec::H265, true, true };
    struct Case {
        char const* what;
        bool ready;
        std::vector<EncoderInfo> list;
        std::string preferred;
        CheckStatus status;
        std::string detail;
    };
    // The cases also fix the precedence. Unfinished probing gives Warn even with a working encoder
    // in the list, and a CPU encoder alone gives Warn, while one working GPU encoder is enough for
    // Ok. The preference is a family such as "nvenc", not a full encoder name, and one that
    // doesn't work keeps the status Ok because the automatic choice still records.
    Case const cases[] = {
        { "still probing", false, { nvenc264 }, "", CheckStatus::Warn, "Ainda detectando (leva alguns segundos depois de abrir o programa)." },
        { "none works", true, { qsv_broken }, "", CheckStatus::Error, "Nenhum codificador de hardware (NVIDIA, Intel ou AMD) funcionou." },
        { "only the CPU", true, { qsv_broken, x264_hd }, "", CheckStatus::Warn,
            "Nenhuma placa de vídeo compatível foi encontrada: o programa grava usando o processador (CPU), só em H.264 e até 1440p." },
        { "the CPU with both codecs", true, { x264, x265 }, "", CheckStatus::Warn,
            "Nenhuma placa de vídeo compatível foi encontrada: o programa grava usando o processador (CPU), em H.264 e H.265 e até 4K." },
        { "CPU and a GPU", true, { nvenc264, x264 }, "", CheckStatus::Ok, "h264_nvenc (NVIDIA), libx264 (CPU)." },
        { "preference works", true, { nvenc264, nvenc265 }, "nvenc", CheckStatus::Ok,
            "h264_nvenc (NVIDIA), hevc_nvenc (NVIDIA). Preferência: nvenc." },
        { "preference does not", true, { nvenc264, qsv_broken }, "qsv", CheckStatus::Ok,
            "h264_nvenc (NVIDIA). A preferência (qsv) não funciona neste computador; usando o automático." },
    };
    for (auto const& c : cases) {
        auto check = check_encoders(c.ready, c.list, c.preferred);
        EXPECT_EQ(check.status, c.status) << c.what;
        EXPECT_EQ(check.detail, c.detail) << c.what;
        // A fix is present exactly when the status isn't Ok.
        EXPECT_EQ(check.fix.has_value(), c.status != CheckStatus::Ok) << c.what;
    }
}

TEST(Diagnostics, FolderWriteTestAndFreeSpace)
{
    velkar::test::TempDir dir;
    struct Case {
        std::optional<std::uint64_t> free_bytes;
        CheckStatus status;
        std::string detail;
    };
    // Sizes are in units of 1024: 1572864000 bytes / 1048576 = 1500 MB, and 121241 MB / 1024 =
    // 118.399, shown as 118,4 GB with a decimal comma. Exactly 512 MB is still a warning; one byte
    // less is an error and is rounded down to 511, so the text never shows the limit itself as too
    // little.
    Case const cases[] = {
        { 1572864000, CheckStatus::Warn, "1500 MB livres: pouco para gravações longas." },
        { 512ull << 20, CheckStatus::Warn, "512 MB livres: pouco para gravações longas." },
        { (512ull << 20) - 1, CheckStatus::Error, "Só 511 MB livres: a gravação seria interrompida." },
        { 121241ull << 20, CheckStatus::Ok, "Pode gravar; 118,4 GB livres." },
        { std::nullopt, CheckStatus::Warn, "Pode gravar, mas não deu para medir o espaço livre." },
    };
    for (auto const& c : cases) {
        // Neither level exists in the first round, so the check has to create both; later rounds
        // find the folder already there.
        auto folder = dir / "Velkar" / "novo";
        // The limits are in MB: below 5120 warns, below 512 is an error.
        auto check = check_folder(folder, 5120, 512, [&](std::filesystem::path const& path) {
            EXPECT_EQ(path, folder);
            return c.free_bytes;
        });
        EXPECT_EQ(check.status, c.status) << c.detail;
        EXPECT_EQ(check.detail, c.detail);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        // The write test must clean up its own file, or it would stay among the user's recordings.
        EXPECT_FALSE(std::filesystem::exists(folder / ".vlk-teste-escrita"));
    }

    // Under a regular file nothing can be created, not even by root.
    std::ofstream(dir / "file") << "x";
    bool asked = false;
    // Offers 1 TiB, so the error below can come only from the failed write. The flag proves that
    // free space isn't even asked for once writing has failed.
    auto check = check_folder(dir / "file" / "Velkar", 5120, 512, [&](std::filesystem::path const&) {
        asked = true;
        return std::optional<std::uint64_t>(1ull << 40);
    });
    EXPECT_EQ(check.status, CheckStatus::Error);
    EXPECT_EQ(check.detail, "Não foi possível gravar na pasta: não é uma pasta");
    EXPECT_EQ(check.fix, "Escolha outra pasta em Configurações ou libere a permissão de escrita.");
    EXPECT_FALSE(asked);
}

TEST(Diagnostics, AudioDeviceCounts)
{
    // Only the counts matter, so the same device can stand in several places.
    platform::AudioEndpoint const device { "id", "name", true };
    struct Case {
        std::expected<platform::AudioEndpoints, std::string> devices;
        CheckStatus status;
        std::string detail;
    };
    // Outputs come first in AudioEndpoints, then microphones. The pairs of 1 and 2 cover singular
    // and plural on both sides. A failed query reads the same as an empty list: "Connection
    // refused" doesn't reach the user.
    Case const cases[] = {
        { platform::AudioEndpoints { { device, device }, { device } }, CheckStatus::Ok, "2 saídas de som e 1 microfone." },
        { platform::AudioEndpoints { { device }, { device, device } }, CheckStatus::Ok, "1 saída de som e 2 microfones." },
        { platform::AudioEndpoints { {}, { device } }, CheckStatus::Warn, "1 microfone, mas nenhuma saída de som: o áudio do sistema não será gravado." },
        { platform::AudioEndpoints { {}, { device, device } }, CheckStatus::Warn, "2 microfones, mas nenhuma saída de som: o áudio do sistema não será gravado." },
        { platform::AudioEndpoints { { device }, {} }, CheckStatus::Warn, "1 saída de som, mas nenhum microfone." },
        { platform::AudioEndpoints {}, CheckStatus::Error, "Nenhum dispositivo de áudio encontrado." },
        { std::unexpected(std::string("Connection refused")), CheckStatus::Error, "Nenhum dispositivo de áudio encontrado." },
    };
    for (auto const& c : cases) {
        auto check = check_audio(c.devices);
        EXPECT_EQ(check.status, c.status) << c.detail;
        EXPECT_EQ(check.detail, c.detail);
    }
    EXPECT_EQ(check_audio(platform::AudioEndpoints {}).fix, "Confira o servidor de som (PulseAudio ou PipeWire) e os drivers de som.");
}

TEST(Diagnostics, Hotkeys)
{
    auto settings = settings::default_settings();
    // The callback answers whether a hotkey is registered; here all of them are, which gives the
    // plain list of keys.
    auto all = check_hotkeys(settings, [](settings::Hotkey const&) { return true; });
    EXPECT_EQ(all, (Check { "hotkeys", "Atalhos de teclado", CheckStatus::Ok, "Iniciar: F9 · Pausar: F10 · Finalizar: F11 · Abrir: Ctrl+F12", std::nullopt }));

    auto const f10 = settings::parse_hotkey("F10");
    // Answers yes for F10 and F11 only, so Iniciar (F9) and Abrir (Ctrl+F12) must be named, in the
    // order of the full list.
    auto some = check_hotkeys(settings, [&](settings::Hotkey const& hotkey) { return hotkey == *f10 || hotkey.key == settings::key_function(11); });
    EXPECT_EQ(some.status, CheckStatus::Warn);
    EXPECT_EQ(some.detail, "Não registrados: Iniciar (F9), Abrir (Ctrl+F12). Outro programa pode estar usando essas teclas.");
    EXPECT_EQ(some.fix, "Troque as teclas em Configurações ou feche o outro programa.");

    // Start is F9 by default, so this makes a duplicate. The callback still says yes to
    // everything, which shows that repeated keys are found from the settings alone and outrank the
    // registration result.
    settings.hotkey_pause = "F9";
    auto repeated = check_hotkeys(settings, [](settings::Hotkey const&) { return true; });
    EXPECT_EQ(repeated.status, CheckStatus::Error);
    EXPECT_EQ(repeated.detail, "Há atalhos repetidos.");
    EXPECT_EQ(repeated.fix, "Corrija os atalhos em Configurações.");
}

TEST(Diagnostics, WindowsVersionFromTheRegistry)
{
    // The shape reg query prints: a blank line, the key's path, then indented lines of name, type
    // and data, with CRLF ends. The next call shows that plain LF works as well.
    std::string const reg = "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\r\n"
                            "    ProductName    REG_SZ    Windows 10 Pro\r\n\r\n";
    EXPECT_EQ(parse_reg_query_value(reg, "ProductName"), "Windows 10 Pro");
    EXPECT_EQ(parse_reg_query_value("    CurrentBuildNumber    REG_SZ    22631\n", "CurrentBuildNumber"), "22631");
    // A name and type without data is no value, and a longer name that merely starts with the
    // wanted one doesn't match.
    EXPECT_EQ(parse_reg_query_value("    ProductName    REG_SZ\n", "ProductName"), std::nullopt);
    EXPECT_EQ(parse_reg_query_value("    ProductNameX    REG_SZ    x\n", "ProductName"), std::nullopt);

    struct Case {
        std::optional<std::string> build;
        CheckStatus status;
        std::string detail;
        std::string product;
    };
    // The limits are tested on both sides: 19040 is too old, 19041 to 21999 work with a warning,
    // and 22000 is Windows 11. The registry still says "Windows 10 Pro" there, so the product is
    // renamed from the build number. "+22000" is printed as 22000, so the detail shows the parsed
    // number and not the input. "99999999999" doesn't fit in 32 bits and counts as unreadable,
    // like "abc".
    Case const cases[] = {
        { "19040", CheckStatus::Error, "Windows 10 Pro (compilação 19040) é antiga demais para a captura de tela.", "Windows 10 Pro" },
        { "19041", CheckStatus::Warn, "Windows 10 Pro (compilação 19041). Funciona; no Windows 10 a captura pode mostrar uma borda amarela.", "Windows 10 Pro" },
        { "21999", CheckStatus::Warn, "Windows 10 Pro (compilação 21999). Funciona; no Windows 10 a captura pode mostrar uma borda amarela.", "Windows 10 Pro" },
        { "+22000", CheckStatus::Ok, "Windows 11 Pro (compilação 22000).", "Windows 11 Pro" },
        { "abc", CheckStatus::Warn, "Não foi possível ler a versão do Windows.", "Windows 10 Pro" },
        { "99999999999", CheckStatus::Warn, "Não foi possível ler a versão do Windows.", "Windows 10 Pro" },
        { std::nullopt, CheckStatus::Warn, "Não foi possível ler a versão do Windows.", "Windows 10 Pro" },
    };
    for (auto const& c : cases) {
        // The last member chooses the wording: false for Windows, true for Linux.
        auto [check, product] = check_os({ "Windows 10 Pro", c.build, "22H2", false });
        EXPECT_EQ(check.status, c.status) << c.detail;
        EXPECT_EQ(check.detail, c.detail);
        EXPECT_EQ(product, c.product);
    }
    // With no product name at all there is still a name to put in the report.
    EXPECT_EQ(check_os({ std::nullopt, std::nullopt, std::nullopt, false }).second, "Windows");
}

TEST(Diagnostics, LinuxSystemFromOsRelease)
{
    // NAME comes first and also ends in the same letters as the wanted key, so the key has to
    // match from the start of a line.
    EXPECT_EQ(platform::parse_os_release_pretty_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
        "Debian GNU/Linux 12 (bookworm)");
    // Only the outer quotes go; double quotes inside single ones are part of the name.
    EXPECT_EQ(platform::parse_os_release_pretty_name("PRETTY_NAME='Arch \"Linux\"'\n"), "Arch \"Linux\"");
    EXPECT_EQ(platform::parse_os_release_pretty_name("PRETTY_NAME=Plain\\ name\n"), "Plain name");
    EXPECT_EQ(platform::parse_os_release_pretty_name("ID=x\n"), std::nullopt);

    auto [check, product] = check_os({ "Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "6.1.0-18-amd64", true });
    EXPECT_EQ(check.status, CheckStatus::Ok);
    EXPECT_EQ(check.title, "Sistema");
    EXPECT_EQ(check.detail, "Debian GNU/Linux 12 (bookworm) (núcleo 6.1.0-18-amd64).");
    EXPECT_EQ(product, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(check_os({ std::nullopt, std::nullopt, std::nullopt, true }).first.detail, "Não foi possível ler a versão do sistema.");
}

TEST(Diagnostics, WholeReportInOrder)
{
    velkar::test::TempDir dir;
    auto settings = settings::default_settings();
    // Doesn't exist yet; the folder check creates it while the report is built.
    settings.output_dir = (dir / "Videos" / "Velkar").string();
    DiagnosticsEnv env;
    // Only a path: no such file is made, because the callback below answers in its place.
    env.ffmpeg_path = dir / "ffmpeg";
    // This one must really exist, beside ffmpeg_path, as the ffprobe check looks at the disk.
    std::ofstream(dir / "ffprobe") << "x";
    // Pins the exact command as well: the configured path with "-version" and nothing else.
    env.run_hidden_capture = [&](std::filesystem::path const& program, std::vector<std::string> const& args) -> std::optional<std::string> {
        EXPECT_EQ(program, dir / "ffmpeg");
        EXPECT_EQ(args, std::vector<std::string> { "-version" });
        return "ffmpeg version 5.1.9 Copyright\n";
    };
    env.encoders_ready = true;
    // H.264 only but with 4K, a mix the encoder table above doesn't have; the report then says "só
    // em H.264 e até 4K".
    env.encoders = { { "libx264", "CPU", Codec::H264, true, true } };
    env.disk_free_bytes = [](std::filesystem::path const&) { return std::optional<std::uint64_t>(121241ull << 20); };
    env.audio_devices = [] { return platform::AudioEndpoints { { { "s", "Saída", true } }, { { "m", "Mic", true } } }; };
    env.hotkey_registered = [](settings::Hotkey const&) { return true; };
    env.os = { "Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "6.1.0-18-amd64", true };
    env.web_engine_version = "2.42.1";
    env.orphan_sessions = [](std::filesystem::path const&) { return std::size_t(2); };
    env.log_dir = "/home/u/.local/state/velkar/logs";

    auto report = build_report(settings, env);
    std::vector<std::string> ids;
    for (auto const& check : report.checks)
        ids.push_back(check.id);
    // The order is part of the result, since the text follows it and the JSON is read by index.
    // The system check keeps the id "windows" on Linux; only its title is neutral.
    EXPECT_EQ(ids, (std::vector<std::string> { "ffmpeg", "ffprobe", "encoders", "folder", "audio", "hotkeys", "windows", "sessions" }));

    // No data folder is set in env, so that line ends right after the colon and space. A "Como
    // resolver" line follows only the checks that aren't OK.
    std::string const expected = "Velkar — relatório de diagnóstico\n\n"
                                 "Programa: Velkar 0.1.0\n"
                                 "Sistema: Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64\n"
                                 "WebKitGTK: 2.42.1\n"
                                 "FFmpeg: 5.1.9\n"
                                 "Pasta das gravações: "
        + settings.output_dir + "\n"
                                "Pasta dos logs: /home/u/.local/state/velkar/logs\n"
                                "Pasta de dados: \n"
                                "\n"
                                "[OK] FFmpeg (gravação e conversão) — Versão 5.1.9\n"
                                "[OK] ffprobe (leitura de vídeos) — Encontrado.\n"
                                "[ATENÇÃO] Placa de vídeo (codificação) — Nenhuma placa de vídeo compatível foi encontrada: o programa grava usando o processador (CPU), só em H.264 e até 4K.\n"
                                "    Como resolver: Funciona, mas pesa mais no computador. Para gravar com menos peso (e em H.265/4K), atualize o driver da placa de vídeo.\n"
                                "[OK] Pasta das gravações — Pode gravar; 118,4 GB livres.\n"
                                "[OK] Áudio — 1 saída de som e 1 microfone.\n"
                                "[OK] Atalhos de teclado — Iniciar: F9 · Pausar: F10 · Finalizar: F11 · Abrir: Ctrl+F12\n"
                                "[OK] Sistema — Debian GNU/Linux 12 (bookworm) (núcleo 6.1.0-18-amd64).\n"
                                "[ATENÇÃO] Gravações interrompidas — 2 gravações interrompidas esperando recuperação.\n"
                                "    Como resolver: Abra “Gravar tela” e escolha Recuperar ou Descartar.\n";
    EXPECT_EQ(report.text, expected);

    auto json = report_json(report);
    EXPECT_EQ(json.begin().key(), "checks");
    // Comparing the dumped text pins the key order too, and that a missing fix is written as null
    // instead of being left out.
    EXPECT_EQ(json["checks"][0].dump(), R"j({"id":"ffmpeg","title":"FFmpeg (gravação e conversão)","status":"ok","detail":"Versão 5.1.9","fix":null})j");
    EXPECT_EQ(json["checks"][2]["status"], "warn");
    // Facts are two-element arrays in the order of the report's head: Programa, Sistema,
    // WebKitGTK, then FFmpeg at index 3.
    EXPECT_EQ(json["info"][3].dump(), R"(["FFmpeg","5.1.9"])");
    EXPECT_EQ(json["text"], expected);

    // Without FFmpeg the facts say so and the checks still all run.
    env.run_hidden_capture = [](std::filesystem::path const&, std::vector<std::string> const&) { return std::optional<std::string>(); };
    env.orphan_sessions = [](std::filesystem::path const&) { return std::size_t(0); };
    auto without = build_report(settings, env);
    // ASSERT, because the lines below index up to checks[7].
    ASSERT_EQ(without.checks.size(), 8u);
    EXPECT_EQ(without.checks[0].status, CheckStatus::Error);
    EXPECT_EQ(without.info[3], (InfoPair { "FFmpeg", "não encontrado" }));
    EXPECT_EQ(without.checks[7].detail, "Nenhuma.");
}

}
}
