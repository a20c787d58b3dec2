// The real program under Xvfb on a desktop with nothing registered (no browser, no file manager, no xdg-open):
// what the pages say when the desktop cannot do something is Portuguese, names what is missing and gives a way
// forward; a recordings folder that cannot take recordings is refused when it is saved.

#include "support/media_clips.h"
#include "support/page_driver.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velkar {
namespace {

    using namespace std::chrono_literals;
    using Json = nlohmann::ordered_json;

    // One page script walks through five answers in turn, and the C++ side then compares their
    // exact texts. They are gathered in a single object, so that one failed text does not hide the
    // others.
    TEST(DesktopFailuresE2e, SaidInPortugueseWithWhereTheFileIs)
    {
        test::Xvfb::shared();
        test::TempDir home("velkar-desktop-failures");
        auto const out = home.path() / "gravações";
        std::filesystem::create_directories(out);
        test::make_clip(out / "Aula.mp4", { .seconds = 1.0, .audio = false, .size = "320x240" });
        // Only FFmpeg on PATH: no xdg-open, so GIO's answer is the last word; no session bus, so no file manager.
        auto const bin = home.path() / "bin";
        std::filesystem::create_directories(bin);
        // The links make the two tools reachable from a PATH that holds nothing else, so what the
        // desktop normally offers in /usr/bin is not found by name.
        std::filesystem::create_symlink("/usr/bin/ffmpeg", bin / "ffmpeg");
        std::filesystem::create_symlink("/usr/bin/ffprobe", bin / "ffprobe");

        test::DrivenProgram program(home.path());
        // Replaces PATH rather than adding to it. Like the two variables below, it has to be set
        // before `start`, which is when the process receives its environment.
        program.set_env("PATH", bin.string());
        program.set_env("BROWSER", "");
        program.set_env("DBUS_SESSION_BUS_ADDRESS", "");
        ASSERT_TRUE(program.start()) << program.failure();

        // `save` looks at alerts before the success text, so a refusal wins if both are on the
        // page. The answer for WhatsApp is the first alert whose text differs from the earlier
        // one, because that one may still be showing. The limit of 240 s has to cover the whole
        // script, including an export that alone may take up to 120 s.
        auto result = program.run(R"JS(
const alerts = () => all('[role=alert]').map((e) => norm(e.textContent)).filter((t) => t);
const save = async (value) => {
  setField(await until('o formulário', () => field('Pasta das gravações')), value);
  await click('button', 'Salvar');
  return await until('a resposta', () => alerts()[0] || (hasText('Configurações salvas.') ? 'salvo' : null));
};
await go('Configurações', 'Configurações');
const refused = await save('/dev/null');
const saved = await save()JS" + Json(out.string()).dump() + R"JS();

await go('Compartilhar', 'Compartilhar');
await until('a gravação', () => field('Vídeo')?.value === 'Aula.mp4');
await click('button', 'Mostrar na pasta');
const reveal = await until('a resposta de Mostrar na pasta', () => alerts()[0]);
await click('button', 'Copiar e abrir WhatsApp');
const browser = await until('a resposta do WhatsApp', () => alerts().find((t) => t !== reveal));

// The editor's result: its folder cannot open either, and the press says where the new file is.
location.hash = '#/editor?video=' + encodeURIComponent('Aula.mp4');
await until('a linha do tempo', () => document.querySelector('[data-testid=timeline]'), 60000);
await click('button', 'Exportar vídeo');
await until('o resultado', () => all('[role=status]').find((e) => norm(e.textContent).startsWith('Exportado: ')) || alerts()[0], 120000);
await click('button', 'Mostrar na pasta');
const exported = await until('a resposta de Mostrar na pasta no editor', () => alerts()[0], 30000);
return { refused, saved, reveal, browser, exported, text: norm(document.body.textContent) };
)JS",
            240s);
        // The program's log is printed with the page's error, as a step that timed out says little
        // about what went on behind the page.
        ASSERT_TRUE(result.ok) << result.error << "\n--- log ---\n" << program.log_text();
        auto const& seen = result.value;
        // /dev/null exists and can be written to, so a check for existence or for write access
        // would let it through. The refusal has to come from its not being a folder.
        EXPECT_EQ(seen["refused"], "A pasta das gravações não pode ser usada: /dev/null é um arquivo, não uma pasta.");
        EXPECT_EQ(seen["saved"], "salvo");
        // The message carries the full path, so that the person can still find the file by hand.
        EXPECT_EQ(seen["reveal"], "Não foi possível abrir a pasta. O vídeo fica em " + (out / "Aula.mp4").string());
        EXPECT_EQ(seen["browser"], "erro de arquivo: nenhum navegador está definido como padrão neste computador");
        // The editor's message has to name the newly exported file, Aula_editado.mp4, and not the
        // source it was made from.
        EXPECT_EQ(seen["exported"], "Não foi possível abrir a pasta. O vídeo fica em " + (out / "Aula_editado.mp4").string());
        auto const text = seen["text"].get<std::string>();
        // Searched in the text of the whole page at the end of the script, not just in the alerts,
        // to catch system wording that shows up in another place.
        for (auto const* english : { "No application", "not supported", "Not a directory", "such file", "denied" })
            EXPECT_EQ(text.find(english), std::string::npos) << english;
        EXPECT_EQ(program.stop(), 0);
    }

}
}
