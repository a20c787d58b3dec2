// The real program under Xvfb with a window manager and a PulseAudio null sink, driven through its pages: the
// settings screen keeps a choice across a restart, the set-up screen records a region, a window and a monitor
// with sound, and the home screen follows the recording throughout.

#include "core/child_process.h"
#include "support/page_driver.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velkar {
namespace {

    using namespace std::chrono_literals;
    using Json = nlohmann::ordered_json;
    using test::screenshot;

    // Lists the regular files directly inside the folder, without descending into subfolders. The
    // order in which a directory is iterated is unspecified, so the paths are sorted to give the
    // same result each time.
    std::vector<std::filesystem::path> recordings_in(std::filesystem::path const& folder)
    {
        std::vector<std::filesystem::path> found;
        // With an error code the iterator's constructor does not throw: a folder that is missing
        // or cannot be opened gives an end iterator, and so an empty list.
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.is_regular_file())
                found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    /// "codec_type" of every stream and the loudest sample of the sound, in dB.
    struct FileFacts {
        // One entry for each stream, in the order ffprobe prints them. Stays empty when ffprobe
        // cannot be run or exits with an error.
        std::vector<std::string> streams;
        // Empty when ffmpeg fails, which includes a file with no sound stream, or when its output
        // has no matching volume line. Check it before dereferencing.
        std::optional<double> max_volume_db;
    };

    // Runs ffprobe for the stream types and then ffmpeg for the volume. The two are independent: a
    // failure in one leaves only its own field empty, and the caller's expectations report it.
    FileFacts facts_of(std::filesystem::path const& file)
    {
        FileFacts facts;
        SpawnOptions probe;
        probe.program = "ffprobe";
        // `csv=p=0` leaves out the section name, so a line reads "video" and not "stream,video",
        // and can be stored as it is.
        probe.args = { "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file.string() };
        if (auto run = run_and_capture(probe, 30s); run && run->exit_code == 0) {
            std::istringstream lines(run->stdout_text);
            for (std::string line; std::getline(lines, line);)
                if (!line.empty())
                    facts.streams.push_back(line);
        }
        SpawnOptions volume;
        volume.program = "ffmpeg";
        // `-map 0:a:0` makes ffmpeg fail when there is no sound stream, so silence and missing
        // sound stay distinct. The null output discards the decoded data, as only the filter's
        // report is wanted. That report is logged at info level, so the log level must not be
        // lowered to errors as it is for ffprobe.
        volume.args = { "-hide_banner", "-nostats", "-i", file.string(), "-map", "0:a:0", "-af", "volumedetect", "-f",
            "null", "-" };
        if (auto run = run_and_capture(volume, 60s); run && run->exit_code == 0) {
            std::smatch match;
            // ffmpeg writes its log to stderr, which is why that text is searched. From
            // "max_volume: -6.0 dB" the group captures "-6.0", sign included, and `stod` gives
            // -6.0.
            static std::regex const max_volume("max_volume: (-?[0-9.]+) dB");
            if (std::regex_search(run->stderr_text, match, max_volume))
                facts.max_volume_db = std::stod(match[1].str());
        }
        return facts;
    }

    // Shared steps of the set-up screen, in the page.
    constexpr char const* START_AND_SEE = R"JS(
await click('button', 'Iniciar gravação');
await until('a gravação começar', () => byText('span', 'REC') || document.querySelector('[role=alert]'), 60000);
const alert = document.querySelector('[role=alert]');
if (alert) throw new Error('a gravação não começou: ' + alert.textContent);
const img = await until('a pré-visualização', () => {
  const i = document.querySelector('img[alt="Pré-visualização da gravação"]');
  return i && !i.hidden && i.complete && i.naturalWidth > 0 ? i : null;
}, 30000);
const time = () => norm(document.querySelector('[aria-label="Tempo de gravação"]').textContent);
const first = time();
await until('o tempo andar', () => time() !== first && time() !== '00:00:00', 10000);
const seen = img.src;
await until('uma nova imagem', () => document.querySelector('img[alt="Pré-visualização da gravação"]').src !== seen, 5000);
)JS";

    // Must follow a script that declares `before`, the last "Salvo em" text or null. That line can
    // still be on the page from the previous recording, and the comparison keeps it from being
    // taken for the new one. Leaves the new text in `saved` for the script that follows. The final
    // wait lets the next recording start, since it ends only when the start button is back and
    // enabled.
    constexpr char const* FINISH = R"JS(
await click('button', 'Finalizar');
const saved = await until('o arquivo', () => {
  const p = all('p').find((e) => norm(e.textContent).startsWith('Salvo em ') && norm(e.textContent) !== before);
  return p ? norm(p.textContent) : null;
}, 120000);
await until('o estado parado', () => !byText('span', 'REC') && byText('button', 'Iniciar gravação') && !byText('button', 'Iniciar gravação').disabled);
)JS";

    // The numbered steps build on each other and cannot be reordered freely. The folder and name
    // pattern saved in step 1 decide where step 7 looks and what it expects. Steps 5 and 6 choose
    // no sound device of their own, yet step 7 requires sound in their files too. Each later
    // recording also needs the "Salvo em" line left by the one before.
    TEST(RecordingPagesE2e, SettingsSurviveARestartAndTheSetUpScreenRecordsWithSound)
    {
        test::Xvfb::shared();
        auto& pulse = test::PulseServer::shared();
        auto wm = test::spawn_on_display("openbox", { "--sm-disable" });
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";
        // A window of another program to record.
        auto other = test::spawn_on_display("xev", { "-geometry", "640x400+600+300" });
        // xev titles its window "Event Tester", the exact text step 5 looks for in the window
        // list.
        ASSERT_TRUE(other);

        test::TempDir home("velkar-pages-e2e");
        auto const out = home.path() / "minhas gravações";
        test::DrivenProgram program(home.path());
        // PulseAudio clients read this variable to find their server, so it has to be set before
        // the program starts. It is set once for both runs.
        program.set_env("PULSE_SERVER", pulse.address());

        // 1. The settings screen saves a folder and a name pattern...
        ASSERT_TRUE(program.start()) << program.failure();
        // The path contains a space and accented letters; `dump()` quotes and escapes it for the
        // script. An alert on the page becomes a thrown error that carries the alert's text, so a
        // rejected setting does not pass for a saved one.
        auto saved = test::page_value(program, R"JS(
await go('Configurações', 'Configurações');
const folder = await until('o formulário', () => field('Pasta das gravações'));
setField(folder, )JS" + Json(out.string()).dump() + R"JS();
setField(field('Padrão do nome do arquivo'), 'Teste_{date}_{time}');
await click('button', 'Salvar');
await until('a resposta', () => hasText('Configurações salvas.') || document.querySelector('[role=alert]'));
const alert = document.querySelector('[role=alert]');
if (alert) throw new Error(alert.textContent);
return true;
)JS");
        EXPECT_EQ(saved, true);
        // The first process has to be gone before the second starts, so that the values read next
        // can come only from what was stored under the home folder.
        EXPECT_EQ(program.stop(), 0);

        // ...that the next run shows again.
        ASSERT_TRUE(program.start()) << program.failure();
        auto fields = test::page_value(program, R"JS(
await go('Configurações', 'Configurações');
await until('o formulário', () => field('Pasta das gravações'));
return [field('Pasta das gravações').value, field('Padrão do nome do arquivo').value];
)JS");
        // Two plain strings in braces make a JSON array, matching the array the script returns.
        // The outer parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(fields, (Json { out.string(), "Teste_{date}_{time}" }));
        screenshot("e2e-configuracoes.png");

        // 2. Home at rest, once the encoders are known (the probe takes a while after start).
        auto rest = test::page_value(program, R"JS(
await go('Início', 'Início');
const encoders = await until('os encoders', () => {
  const v = norm(byText('dt', 'Encoders')?.nextElementSibling?.textContent);
  return v && v !== 'Verificando…' ? v : null;
}, 60000);
return { card: norm(document.querySelector('h2').textContent), encoders,
  folder: norm(byText('dt', 'Pasta de saída').nextElementSibling.textContent) };
)JS");
        EXPECT_EQ(rest["card"], "Pronto para gravar");
        EXPECT_EQ(rest["folder"], out.string());
        // The wait above ends on any text other than "Verificando…", so a finished probe that
        // found nothing ends it as well and has to be ruled out here.
        EXPECT_NE(rest["encoders"], "Nenhum encoder de vídeo encontrado") << rest.dump();

        // The tone has to sound through all three recordings, because step 7 measures the volume
        // of each file. It is therefore kept in a variable and released only after the last
        // recording is saved.
        auto tone = pulse.play_tone(test::PulseServer::SYSTEM_SINK, 440, 0.5f);

        // 3. A region, with the speakers chosen in the audio panel; its preview and timer move.
        auto region = test::page_value(program, std::string(R"JS(
await go('Gravar tela', 'Gravar tela');
await until('os monitores', () => field('Monitor')?.options.length > 0);
const speakers = await until('os dispositivos de saída', () =>
  [...field('Dispositivo de saída').options].find((o) => o.textContent.includes('VLK_Sistema')));
setField(field('Dispositivo de saída'), speakers.value);
await until('o dispositivo guardado', () => field('Dispositivo de saída').value === speakers.value);
await choose('Região');
setField(field('X'), '100');
setField(field('Y'), '80');
setField(field('Largura'), '640');
setField(field('Altura'), '360');
const before = null;
)JS") + START_AND_SEE + R"JS(
return { device: speakers.value, first, now: time() };
)JS");
        // `device` is present only if the script ran to its end: the preview appeared, the timer
        // moved and the preview image changed. START_AND_SEE throws if the page shows an alert
        // instead of starting. The recording is left running for step 4.
        EXPECT_TRUE(region.contains("device")) << region.dump();
        screenshot("e2e-gravar-gravando.png");

        // 4. The home screen follows: recording, then paused with the time standing, then recording again.
        auto following = test::page_value(program, R"JS(
await go('Início', 'Início');
await until('gravando', () => byText('h2', 'Gravando agora'));
const line = () => norm(all('p').find((p) => norm(p.textContent).startsWith('Tempo gravado: '))?.textContent);
const a = line();
await until('o tempo andar na página inicial', () => line() !== a, 5000);
return true;
)JS");
        EXPECT_EQ(following, true);
        screenshot("e2e-inicio-gravando.png");
        // `line` is declared again because constants do not carry over from one script to the
        // next. The two readings are 1.5 seconds apart, longer than one whole second, so a running
        // clock that shows seconds would differ between them. Recording is resumed afterwards and
        // runs for another 1.5 seconds before the script returns.
        following = test::page_value(program, R"JS(
const line = () => norm(all('p').find((p) => norm(p.textContent).startsWith('Tempo gravado: '))?.textContent);
await click('a', 'Ver gravação');
await until('a tela de gravação', () => heading() === 'Gravar tela');
await click('button', 'Pausar');
await until('pausado', () => byText('span', 'PAUSADO'));
await go('Início', 'Início');
await until('pausada', () => byText('h2', 'Gravação pausada') && byText('a', 'Ver gravação'));
const p1 = line();
await sleep(1500);
const p2 = line();
await click('a', 'Ver gravação');
await until('a tela de gravação', () => heading() === 'Gravar tela');
await click('button', 'Continuar');
await until('gravando de novo', () => byText('span', 'REC'));
await sleep(1500);
return { paused: [p1, p2] };
)JS");
        // Stops the test before the result is indexed, since the lookups below need an object with
        // this key.
        ASSERT_TRUE(following.contains("paused")) << following.dump();
        EXPECT_EQ(following["paused"][0], following["paused"][1]) << "the time stands while paused";

        // Here FINISH is in a different script from the one that started the recording, so
        // `before` is declared for it. Null is right because nothing has been saved yet in this
        // run: the first "Salvo em" line to appear is the new one.
        auto finished = test::page_value(program, std::string("const before = null;\n") + FINISH + R"JS(
await go('Início', 'Início');
await until('pronto de novo', () => byText('h2', 'Pronto para gravar') && byText('a', 'Nova gravação'));
return saved;
)JS");
        // Only the folder part is compared, as the file name holds a date and time not known in
        // advance.
        EXPECT_TRUE(finished.is_string() && finished.get<std::string>().starts_with("Salvo em " + out.string()))
            << finished.dump();

        // 5. A window of another program, picked after "Atualizar".
        auto window = test::page_value(program, std::string(R"JS(
await go('Gravar tela', 'Gravar tela');
const before = await until('a última gravação', () => norm(all('p').find((e) => norm(e.textContent).startsWith('Salvo em '))?.textContent));
await choose('Janela');
await click('button', 'Atualizar');
const option = await until('a janela do xev', () => [...field('Escolha a janela').options].find((o) => o.textContent === 'Event Tester'));
setField(field('Escolha a janela'), option.value);
)JS") + START_AND_SEE + FINISH + R"JS(
return saved;
)JS");
        // A string is returned only when a "Salvo em" line different from the region recording's
        // has appeared.
        EXPECT_TRUE(window.is_string()) << window.dump();

        // 6. The whole first monitor.
        auto monitor = test::page_value(program, std::string(R"JS(
const before = await until('a última gravação', () => norm(all('p').find((e) => norm(e.textContent).startsWith('Salvo em '))?.textContent));
await choose('Tela inteira');
setField(field('Monitor'), '0');
)JS") + START_AND_SEE + FINISH + R"JS(
return saved;
)JS");
        // This script does not navigate first: the window recording ended on the set-up screen,
        // and `before` is read from the line it left there.
        EXPECT_TRUE(monitor.is_string()) << monitor.dump();
        tone.reset();
        EXPECT_EQ(program.stop(), 0);

        // 7. Three recordings in the chosen folder, each with picture and the tone played into the speakers.
        auto files = recordings_in(out);
        // Every regular file counts, so a leftover partial or temporary file in the folder fails
        // this just as a missing recording does. Stopping here also keeps the loop from passing on
        // an empty list.
        ASSERT_EQ(files.size(), 3u) << program.log_text();
        for (auto const& file : files) {
            EXPECT_TRUE(file.filename().string().starts_with("Teste_")) << file;
            EXPECT_EQ(file.extension(), ".mp4") << file;
            auto facts = facts_of(file);
            EXPECT_NE(std::find(facts.streams.begin(), facts.streams.end(), "video"), facts.streams.end()) << file;
            EXPECT_NE(std::find(facts.streams.begin(), facts.streams.end(), "audio"), facts.streams.end()) << file;
            // Stops before the next line dereferences an empty optional.
            ASSERT_TRUE(facts.max_volume_db) << file;
            // The presence of a sound stream does not show that anything was captured. A peak of
            // -6 dB passes, while a silent track, far below -20 dB, fails.
            EXPECT_GT(*facts.max_volume_db, -20.0) << file << ": the tone played into the speakers";
        }
    }

}
}
