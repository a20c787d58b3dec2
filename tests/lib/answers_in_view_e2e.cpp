// The real program under Xvfb with a window manager, at the main window's default size: each action whose answer
// lands far down a screen (a refused start, the warning and the saved file of a recording, an export and its
// cancellation, the sharing flows) is pressed where a person would see its button, and its answer must then be
// inside the window, in Portuguese, the alerts holding the focus.

#include "core/child_process.h"
#include "support/media_clips.h"
#include "support/page_driver.h"
#include "support/pulse.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velkar {
namespace {

    using namespace std::chrono_literals;
    using Json = nlohmann::ordered_json;
    using test::screenshot;

    // Copies the whole stream buffer into a string. A file that cannot be opened gives an empty
    // string rather than an error, so a browser log that was not written reads as "no address
    // opened" and the caller's search in it finds nothing.
    std::string read_text(std::filesystem::path const& file)
    {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // `press` scrolls a button into sight first, as a person reaching it would; `answer` waits for the answer's
    // element, lets the page settle for two frames and tells where it is, whether it holds the focus, and any
    // English system word on the whole page.
    constexpr char const* HELPERS = R"JS(
const press = async (sel, text) => {
  const el = await until(sel + ' "' + text + '"', () => { const e = byText(sel, text); return usable(e) ? e : null; });
  el.scrollIntoView({ block: 'nearest' });
  await sleep(100);
  el.click();
  return el;
};
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const ENGLISH = /\b(the|not|such|operation|supported|application|registered|permission|denied|directory|failed|error|invalid|file|unable|cannot|could)\b/i;
const answer = async (what, find, ms = 60000) => {
  const el = await until(what, find, ms);
  await frames();
  await sleep(100);
  const r = el.getBoundingClientRect();
  const english = document.body.innerText.match(ENGLISH);
  return { text: norm(el.textContent), inView: r.height > 0 && r.top >= 0 && r.bottom <= innerHeight + 1 && r.left >= 0 && r.right <= innerWidth + 1,
    top: Math.round(r.top), focused: document.activeElement === el, english: english ? english[0] : null };
};
const alertNow = () => document.querySelector('[role=alert]');
)JS";

    // Checks one object returned by the page's `answer` helper: the exact text, its place inside
    // the window and the absence of English system words. `text` has to match after the page's
    // `norm`, so it is written here as one line. Each check prints the whole object, because `top`
    // and `english` there tell how far off the element was or which word was found.
    void expect_seen(Json const& seen, std::string const& text, bool focused)
    {
        // The fields below are looked up by name, so anything but an object ends the helper here.
        // ASSERT returns from this function and not from the test, which goes on to its next step
        // with the failure recorded.
        ASSERT_TRUE(seen.is_object()) << seen.dump();
        EXPECT_EQ(seen["text"], text) << seen.dump();
        EXPECT_EQ(seen["inView"], true) << seen.dump();
        // Passing false leaves the focus unchecked; it does not demand that the focus be
        // elsewhere. Status messages are passed with false and alerts with true.
        if (focused) {
            EXPECT_EQ(seen["focused"], true) << seen.dump();
        }
        // `english` is the first match of ENGLISH in the text of the whole body, so a system word
        // anywhere on the page fails this check, even outside the answer itself.
        EXPECT_TRUE(seen["english"].is_null()) << seen.dump();
    }

    // The four parts share one program and one home and have to run in this order. Part 2 makes
    // the recording that part 3 exports and part 4 shares, and part 4 then deletes it to provoke
    // its last failure.
    TEST(AnswersInViewE2e, EveryAnswerToAnActionIsInTheWindowAtItsDefaultSize)
    {
        // The display comes first: the window manager below is spawned on it, and the program
        // needs it for its window.
        test::Xvfb::shared();
        auto& pulse = test::PulseServer::shared();
        auto wm = test::spawn_on_display("openbox", { "--sm-disable" });
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";

        test::TempDir home("velkar-answers-e2e");
        // The accented folder name sends non-ASCII text through the settings form, the saved path
        // shown on the page and the comparison with `out` further down.
        auto const out = home.path() / "gravações";
        std::filesystem::create_directories(out);
        // Long enough that an exact export is still running when it is cancelled.
        test::make_clip(out / "Longa.mp4", { .seconds = 60.0, .audio = true, .size = "1280x720" });

        // A browser for the sharing flows: it only notes the address it was asked to open.
        auto const opened = home.path() / "navegador.log";
        auto const browser = home.path() / "navegador";
        // The script appends its first argument as one line, so the log gathers the addresses of
        // the whole run. The path is in single quotes because the shell reads it; the argument is
        // in double quotes so that an address with `&` or `?` stays whole.
        test::write_script(browser, "echo \"$1\" >> '" + opened.string() + "'");
        std::filesystem::create_directories(home.path() / "data" / "applications");
        // The stream is a temporary, so the entry is flushed and closed at the end of this
        // statement, well before the program starts. `%u` is where the desktop puts the address,
        // which becomes the script's `$1`.
        std::ofstream(home.path() / "data" / "applications" / "navegador-de-teste.desktop")
            << "[Desktop Entry]\nType=Application\nName=Navegador de teste\nExec=" << browser.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::filesystem::create_directories(home.path() / "config");
        // Names the entry above as the default for both web schemes. The file name here must match
        // that of the desktop entry, since the lookup goes by that name.
        std::ofstream(home.path() / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=navegador-de-teste.desktop\n"
               "x-scheme-handler/http=navegador-de-teste.desktop\n";

        // Declared after `home`, so it is destroyed before the folder it runs in is removed. The
        // environment has to be set before `start`, as a running process does not see later
        // changes.
        test::DrivenProgram program(home.path());
        program.set_env("PULSE_SERVER", pulse.address());
        ASSERT_TRUE(program.start()) << program.failure();

        // `dump` turns the path into a quoted, escaped string that is also a valid JavaScript
        // literal, so it can be spliced into the script. An alert after saving is thrown as an
        // error and does not pass for success. The script then waits until the "Encoders" value is
        // neither empty nor 'Verificando…', so the recordings below do not start while the probe
        // is still going.
        auto ready = test::page_value(program, std::string(HELPERS) + R"JS(
await go('Configurações', 'Configurações');
setField(await until('o formulário', () => field('Pasta das gravações')), )JS" + Json(out.string()).dump() + R"JS();
await click('button', 'Salvar');
await until('a resposta', () => hasText('Configurações salvas.') || alertNow());
if (alertNow()) throw new Error(alertNow().textContent);
await go('Início', 'Início');
await until('os encoders', () => {
  const v = norm(byText('dt', 'Encoders')?.nextElementSibling?.textContent);
  return v && v !== 'Verificando…' ? v : null;
}, 60000);
return [innerWidth, innerHeight];
)JS");
        // The later `inView` answers are measured against innerWidth and innerHeight, so this size
        // is what gives them their meaning. In a larger window an answer far down the page could
        // be in sight without any scrolling.
        EXPECT_EQ(ready, (Json { 1200, 760 })) << "the main window's default size";

        // 1. "Gravar tela": the page's own refusal, then the engine's.
        auto region = [](std::string x, std::string width) {
            // Fills the region form from the start each time, so a call does not depend on what
            // the last one left there. Y stays 0 and the height 360; the callers vary X and the
            // width to reach a refusal or a valid region.
            return R"JS(
await until('os monitores', () => field('Monitor')?.options.length > 0);
await choose('Região');
setField(field('X'), ')JS" + x + R"JS(');
setField(field('Y'), '0');
setField(field('Largura'), ')JS" + width + R"JS(');
setField(field('Altura'), '360');
)JS";
        };
        // Two refusals in one visit to the page. Width 641 is odd, so the first press is refused.
        // The page is then scrolled back to the top, so that the second answer has to come into
        // sight by itself and does not profit from the first one's scrolling. The second wait asks
        // for 'limites' in the alert, because the first alert may still be on the page and would
        // otherwise be taken as the answer.
        auto refused = test::page_value(program, std::string(HELPERS) + "await go('Gravar tela', 'Gravar tela');\n" + region("100", "641")
            + R"JS(
await press('button', 'Iniciar gravação');
const page_refusal = await answer('a recusa da página', alertNow);
await sleep(300);
document.querySelector('main').scrollTop = 0;
)JS" + region("1800", "640") + R"JS(
await press('button', 'Iniciar gravação');
const engine_refusal = await answer('a recusa do motor', () => alertNow()?.textContent.includes('limites') ? alertNow() : null);
return [page_refusal, engine_refusal];
)JS");
        // Both elements are indexed below, so a script that gave anything else stops the test here
        // and its value is printed.
        ASSERT_TRUE(refused.is_array() && refused.size() == 2) << refused.dump();
        expect_seen(refused[0], "Largura e altura da região devem ser números pares.", true);
        // 640 and 360 are both even, so this region gets past the rule of the first refusal. It
        // would end at 1800 + 640 = 2440, beyond the monitor's 1920, which is the limit the
        // message names.
        expect_seen(refused[1], "A região passa dos limites do monitor (1920x1080).", true);

        // 2. A start shows at once, and the region under the control bar is told; then the saved file.
        auto recorded = test::page_value(program, std::string(HELPERS) + "document.querySelector('main').scrollTop = 0;\n"
            + region("640", "640") + R"JS(
const button = await press('button', 'Iniciar gravação');
await frames();
const starting = { header: hasText('Iniciando a gravação…'), locked: button.disabled, rec: !!byText('span', 'REC') };
await until('a gravação começar', () => byText('span', 'REC') || alertNow(), 60000);
if (alertNow()) throw new Error('a gravação não começou: ' + alertNow().textContent);
const warning = await answer('o aviso da barrinha', () =>
  all('p[role=status]').find((p) => norm(p.textContent).startsWith('A barrinha de controle')), 20000);
await sleep(2000);
await press('button', 'Finalizar');
const line = () => all('p').find((p) => norm(p.textContent).startsWith('Salvo em '));
const saved = await answer('o arquivo salvo', () => line()?.parentElement, 120000);
return { starting, warning, saved, path: norm(line().textContent).slice('Salvo em '.length) };
)JS");
        ASSERT_TRUE(recorded.contains("saved")) << recorded.dump();
        // The sample is taken two animation frames after the press. By then the header has to tell
        // of the start and the button has to be disabled, while the REC mark is not there yet.
        // Taken later, `rec` could already be true and the sample would say nothing about the time
        // in between.
        EXPECT_EQ(recorded["starting"], (Json { { "header", true }, { "locked", true }, { "rec", false } }))
            << "the start is shown before the recording runs";
        // The region covers x from 640 up to 1280 at the top of the screen, which is where the
        // warning says the control bar is. It is a status and not an alert, so the focus is not
        // checked.
        expect_seen(recorded["warning"],
            "A barrinha de controle está sobre a área gravada e aparece no vídeo: neste sistema ela não pode ser "
            "escondida da captura. Arraste-a para fora da área gravada.",
            false);
        // The path is read from the page's own line, with the prefix 'Salvo em ' cut off, so it is
        // the text a person sees that must lead to the file.
        auto const file = std::filesystem::path(recorded["path"].get<std::string>());
        // A fatal check, since parts 3 and 4 build on this file: its name opens the editor and the
        // sharing screen, and the file is removed near the end.
        ASSERT_EQ(file.parent_path(), out) << recorded.dump();
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
        // The card holds the file's name, which the test cannot know beforehand, so `expect_seen`
        // with its exact text does not fit and the place and language are checked one by one.
        EXPECT_EQ(recorded["saved"]["inView"], true) << recorded.dump();
        EXPECT_TRUE(recorded["saved"]["english"].is_null()) << recorded.dump();
        screenshot("e2e-respostas-gravar.png");

        // 3. The editor: an export that finishes on the recording, then one cancelled on the long clip.
        auto const edit = [](std::string const& name) {
            // Two layers of quoting: `dump` makes the name a JavaScript literal, and
            // encodeURIComponent then escapes it for the query inside the hash. The script goes on
            // once the timeline is on the page.
            return "location.hash = '#/editor?video=' + encodeURIComponent(" + Json(name).dump() + R"JS();
await until('a linha do tempo', () => document.querySelector('[data-testid=timeline]'), 60000);
)JS";
        };
        // An alert also ends this wait, so a failed export comes back at once with its own text
        // and fails the prefix check below, instead of using up the two minutes.
        auto exported = test::page_value(program, std::string(HELPERS) + edit(file.filename().string()) + R"JS(
await press('button', 'Exportar vídeo');
return await answer('o resultado', () => all('[role=status]').find((e) => norm(e.textContent).startsWith('Exportado: ')) || alertNow(), 120000);
)JS");
        ASSERT_TRUE(exported.is_object()) << exported.dump();
        EXPECT_TRUE(exported["text"].get<std::string>().starts_with("Exportado: ")) << exported.dump();
        EXPECT_EQ(exported["inView"], true) << exported.dump();
        EXPECT_TRUE(exported["english"].is_null()) << exported.dump();
        // The previous video's timeline may still be on the page when the hash changes, so the
        // script waits for 'de 00:01:00.0', the length of the 60-second clip, before it exports.
        // The press on "Cancelar" comes half a second after the progress bar appears, which makes
        // it the cancellation of a running export. The clip is 60 seconds long for that reason.
        auto cancelled = test::page_value(program, std::string(HELPERS) + edit("Longa.mp4") + R"JS(
await until('o vídeo longo', () => hasText('de 00:01:00.0'), 60000);
await press('button', 'Exportar vídeo');
await until('o progresso', () => document.querySelector('[role=progressbar]') || alertNow());
if (alertNow()) throw new Error('a exportação não começou: ' + alertNow().textContent);
await sleep(500);
await press('button', 'Cancelar');
return await answer('o cancelamento', alertNow, 60000);
)JS");
        // A cancellation the person asked for is still shown as an alert, so it is held to the
        // same rule on focus as the refusals.
        expect_seen(cancelled, "Exportação cancelada.", true);
        screenshot("e2e-respostas-editor.png");

        // 4. Sharing: the copy and the browser, then a copy that fails because the file has gone.
        auto shared = test::page_value(program, std::string(HELPERS) + "location.hash = '#/compartilhar?video=' + encodeURIComponent("
            + Json(file.filename().string()).dump() + R"JS();
await until('a tela Compartilhar', () => heading() === 'Compartilhar');
await until('o painel do YouTube', () => hasText('Enviar direto pelo app'));
await press('button', 'Copiar e abrir WhatsApp');
return await answer('a confirmação', () => all('p[role=status]').find((p) => norm(p.textContent).startsWith('Vídeo copiado')), 30000);
)JS");
        expect_seen(shared, "Vídeo copiado. No WhatsApp, abra a conversa e cole com Ctrl+V.", false);
        // The address is searched for as a part of the log, since the script writes whole lines
        // and the address may go on after the host.
        EXPECT_NE(read_text(opened).find("https://web.whatsapp.com/"), std::string::npos) << read_text(opened);
        screenshot("e2e-respostas-compartilhar.png");

        // The file goes while the sharing page still has it selected. The page is not reloaded, so
        // the next press asks for a copy of a recording that was there a moment ago.
        std::filesystem::remove(file);
        auto failed = test::page_value(program, std::string(HELPERS) + R"JS(
document.querySelector('main').scrollTop = 0;
await press('button', 'Copiar e abrir Telegram');
return await answer('a falha da cópia', alertNow, 30000);
)JS");
        expect_seen(failed, "Gravação não encontrada.", true);
        // The log still holds the WhatsApp line from the press before, so the check looks for the
        // name of the other service and not for an empty file.
        EXPECT_EQ(read_text(opened).find("telegram"), std::string::npos) << "no browser after a failed copy";

        EXPECT_EQ(program.stop(), 0);
    }

}
}
