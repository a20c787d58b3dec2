// The real program under Xvfb, driven through its library pages: a recording made now comes first in "Minhas
// gravações" with its thumbnail and plays and seeks in the page; the editor cuts it into two ranges and exports
// them with progress; the export shows in the list, goes through the sharing screen's upload to stand-ins for
// Google's endpoints, and is deleted from the list and the disk.

#include "core/child_process.h"
#include "support/fake_google.h"
#include "support/media_clips.h"
#include "support/page_driver.h"
#include "support/pulse.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velkar {
namespace {

    using namespace std::chrono_literals;
    using Json = nlohmann::ordered_json;
    using test::screenshot;

    // Binary mode and stream-buffer iterators keep each byte as it is, with no whitespace skipped,
    // as the result is compared byte for byte with what was uploaded. A file that cannot be opened
    // gives an empty string.
    std::string read_bytes(std::filesystem::path const& file)
    {
        std::ifstream in(file, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    /// The upload target: the resumable session's server side, made once the file's size is known.
    struct UploadTarget {
        // The server's reply callback and the test body both use `target`, possibly at the same
        // time, so each access to it is made under this lock.
        std::mutex mutex;
        // Null until the export exists, since the target is built from that file's exact size.
        std::unique_ptr<test::ResumableTarget> target;

        // Answers one request of the upload by handing its range and body to the target, whose
        // status and headers decide how the client goes on.
        test::RawReply put(test::RawRequest const& request)
        {
            std::scoped_lock lock(mutex);
            // A request that comes before the target is set gets a 500, so an upload begun too
            // early shows up as a server error instead of a null access here.
            if (!target)
                return test::RawReply::answer(500);
            // A request without the header is passed on with an empty range, and the target
            // decides what to answer.
            auto reply = target->put(request.header("Content-Range").value_or(""), request.body);
            // Slow enough for the page to show the upload going.
            return test::RawReply::answer(reply.status, reply.headers, reply.body, 150ms);
        }
    };

    // Each numbered part works on what the one before it left behind: the recording is listed,
    // played and cut, its export is uploaded, and that export is then deleted. The order therefore
    // matters, and the checks on file names along the way are fatal.
    TEST(LibraryPagesE2e, RecordingPlaysIsCutExportedUploadedAndDeleted)
    {
        test::Xvfb::shared();
        auto& pulse = test::PulseServer::shared();
        auto wm = test::spawn_on_display("openbox", { "--sm-disable" });
        ASSERT_TRUE(wm) << "openbox is missing (scripts/setup installs it)";

        test::FakeGoogle google;
        // The sign-in's code exchange gives both tokens; later requests get the default access token.
        test::FakeAnswer tokens;
        tokens.body = R"({"access_token":"ya29.e2e","refresh_token":"1//e2e-refresh","expires_in":3599})";
        // One scripted answer is queued for the token endpoint, which is enough for the single
        // sign-in of this test.
        google.script_token({ tokens });
        UploadTarget upload;
        test::RawRules rules;
        // Captures `upload` by reference. It is declared before the server, so it is destroyed
        // after it and remains valid for requests that are still being answered.
        rules.reply = [&upload](test::RawRequest const& request) { return upload.put(request); };
        // The target already gathers the uploaded bytes, so the server need not keep a second copy
        // of them.
        rules.record_bodies = false;
        test::RawHttpServer target_server(rules);
        // Starting a session is answered by the fake Google, and the address it gives leads to
        // this second server. The video's bytes and the session's metadata can therefore be
        // checked apart from each other.
        google.set_upload_location(target_server.base() + "/upload-session");

        test::TempDir home("velkar-library-e2e");
        auto const out = home.path() / "minhas gravações";
        std::filesystem::create_directories(out);
        // An older recording, so that "first" means something.
        test::make_clip(out / "Antiga.mp4", { .seconds = 2.0, .audio = false, .size = "320x240" });
        // Sets the clip's time a day back, so that the recording made below is newer whatever the
        // clock's resolution. Without it the two files could lie only seconds apart.
        std::filesystem::last_write_time(
            out / "Antiga.mp4", std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));

        test::DrivenProgram program(home.path());
        // The environment has to be complete before `start`. The second variable holds the base
        // address of the fake Google, so the sign-in and the upload stay on this machine.
        program.set_env("PULSE_SERVER", pulse.address());
        program.set_env("VLK_E2E_GOOGLE", google.base());
        ASSERT_TRUE(program.start()) << program.failure();

        // The recordings folder, then a region recorded for a few seconds.
        auto saved = test::page_value(program, R"JS(
await go('Configurações', 'Configurações');
const folder = await until('o formulário', () => field('Pasta das gravações'));
setField(folder, )JS" + Json(out.string()).dump()
                + R"JS();
await click('button', 'Salvar');
await until('a resposta', () => hasText('Configurações salvas.') || document.querySelector('[role=alert]'));
if (document.querySelector('[role=alert]')) throw new Error(document.querySelector('[role=alert]').textContent);
// Recording waits for the encoder probe, which takes a while after start.
await go('Início', 'Início');
await until('os encoders', () => {
  const v = norm(byText('dt', 'Encoders')?.nextElementSibling?.textContent);
  return v && v !== 'Verificando…' ? v : null;
}, 60000);
await go('Gravar tela', 'Gravar tela');
await until('os monitores', () => field('Monitor')?.options.length > 0);
await choose('Região');
setField(field('X'), '100');
setField(field('Y'), '80');
setField(field('Largura'), '640');
setField(field('Altura'), '360');
await click('button', 'Iniciar gravação');
await until('a gravação começar', () => byText('span', 'REC') || document.querySelector('[role=alert]'), 60000);
if (document.querySelector('[role=alert]')) throw new Error(document.querySelector('[role=alert]').textContent);
await sleep(6000);
await click('button', 'Finalizar');
return await until('o arquivo', () => {
  const p = all('p').find((e) => norm(e.textContent).startsWith('Salvo em '));
  return p ? norm(p.textContent).slice('Salvo em '.length) : null;
}, 120000);
)JS");
        // The script returns the path as a string. Any other value is printed and ends the test,
        // as the rest depends on this file.
        ASSERT_TRUE(saved.is_string()) << saved.dump();
        auto const recorded = std::filesystem::path(saved.get<std::string>());
        // Shows that the folder saved in the settings is the one the recorder used, accents and
        // space included.
        ASSERT_EQ(recorded.parent_path(), out);
        // The name without its folder is what the list, the player's label and the later
        // comparisons use.
        auto const name = recorded.filename().string();

        // 1. First in the list, with its thumbnail and length.
        auto listed = test::page_value(program, R"JS(
await go('Minhas gravações', 'Minhas gravações');
await until('duas gravações', () => all('article').length === 2);
const first = () => all('article')[0];
const img = await until('a miniatura', () => {
  const i = first().querySelector('img');
  return i && i.complete && i.naturalWidth > 0 ? i : null;
}, 60000);
const badge = await until('a duração', () => first().querySelector('[data-testid=duration]')?.textContent);
return { names: all('article h3').map((h) => norm(h.textContent)), thumb: [img.naturalWidth, img.naturalHeight],
  src: img.src, badge };
)JS");
        ASSERT_TRUE(listed.contains("names")) << listed.dump();
        // Newest first: the new recording stands before the clip that was dated a day back.
        EXPECT_EQ(listed["names"], (Json { name, "Antiga.mp4" }));
        // naturalWidth is 0 for an image that did not load, so a positive width shows a decoded
        // picture and not merely an element with an address.
        EXPECT_GT(listed["thumb"][0].get<int>(), 0);
        EXPECT_TRUE(listed["src"].get<std::string>().starts_with("vlk-media://")) << listed.dump();
        auto const badge = listed["badge"].get<std::string>();
        // The region was recorded for about six seconds, so the length has to lie between 1 and 9
        // seconds: "00:00:06" passes, "00:00:00" and "00:00:12" do not.
        EXPECT_TRUE(badge.starts_with("00:00:0") && badge != "00:00:00") << listed.dump();
        screenshot("e2e-gravacoes.png");

        // 2. It plays in the page, from the loopback listener, and seeks.
        auto played = test::page_value(program, R"JS(
const v = await playFirstAndSeek(2.5);
return { label: v.getAttribute('aria-label'), fromBase: v.src.startsWith(window.__velkar.mediaBase),
  base: window.__velkar.mediaBase, duration: v.duration, at: v.currentTime };
)JS");
        ASSERT_TRUE(played.contains("label")) << played.dump();
        EXPECT_EQ(played["label"], "Player de " + name);
        // The thumbnail came through the program's own scheme, while the video has to come from
        // the base address the page was given. The next check pins that address to the loopback
        // interface.
        EXPECT_EQ(played["fromBase"], true) << played.dump();
        EXPECT_TRUE(played["base"].get<std::string>().starts_with("http://127.0.0.1:")) << played.dump();
        screenshot("e2e-gravacoes-tocando.png");

        // 3. The editor keeps [0, 1/4] and [1/2, end] and exports them.
        auto exported = test::page_value(program, R"JS(
const card = all('article')[0];
[...card.querySelectorAll('a')].find((a) => norm(a.textContent) === 'Editar').click();
await until('o editor', () => heading() === 'Editor de vídeos' && document.querySelector('ol[aria-label="Trechos mantidos"] li'), 30000);
const v = document.querySelector('video[aria-label="Vídeo em edição"]');
const d = v.duration;
const settled = (what, t) => until(what, () => !v.seeking && v.readyState >= 2 && Math.abs(v.currentTime - t) < 0.3, 20000);
const bar = document.querySelector('[data-testid=timeline]');
const box = bar.getBoundingClientRect();
bar.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: box.left + box.width / 4, clientY: box.top + 5 }));
await settled('o clique na linha do tempo', d / 4);
await click('button', 'Dividir no ponto atual');
v.currentTime = d / 2;
await settled('a metade', d / 2);
await click('button', 'Dividir no ponto atual');
const rows = () => all('ol[aria-label="Trechos mantidos"] li');
await until('três trechos', () => rows().length === 3);
[...rows()[1].querySelectorAll('button')].find((b) => norm(b.textContent) === 'Remover').click();
await until('dois trechos', () => rows().length === 2);
const kept = rows().map((li) => norm(li.querySelector('.font-mono').textContent));
const seen = [];
const stop = await window.__velkar.listen('editor://progress', (p) => seen.push(p));
await click('button', 'Exportar vídeo');
let bars = 0;
const shown = new Set();
const result = await until('o fim da exportação', () => {
  const b = document.querySelector('[role=progressbar][aria-label="Progresso da exportação"]');
  if (b) { bars++; shown.add(b.getAttribute('aria-valuenow')); }
  const alert = document.querySelector('[role=alert]');
  if (alert) throw new Error('exportação: ' + alert.textContent);
  const s = all('[role=status]').find((e) => norm(e.textContent).startsWith('Exportado:'));
  return s ? norm(s.querySelector('strong').textContent) : null;
}, 120000);
stop();
document.querySelector('main').scrollTo(0, 1e6);
return { result, kept, duration: d, events: seen, shown: [...shown], bars };
)JS");
        // The script splits the video at a quarter and at a half and removes the middle of the
        // three pieces. After each jump it waits until the player has stopped seeking and stands
        // within 0.3 s of the target, since the split uses the current position.
        ASSERT_TRUE(exported.contains("result")) << exported.dump();
        auto const result = exported["result"].get<std::string>();
        // Counts how often the wait saw the progress bar on the page, so one sighting is enough.
        EXPECT_GT(exported["bars"].get<int>(), 0) << "the progress bar showed while exporting";
        // The listener is registered before the press, so early events are not lost. This checks
        // the events themselves, apart from the bar that is drawn on the page.
        EXPECT_FALSE(exported["events"].empty()) << exported.dump();
        auto const exported_file = out / result;
        // `result` is the name the page shows as exported. The file has to exist under that name,
        // as its size and its bytes are used below.
        ASSERT_TRUE(std::filesystem::exists(exported_file)) << exported.dump();
        auto const source_ms = test::probe_duration_ms(recorded);
        auto const result_ms = test::probe_duration_ms(exported_file);
        // Both lengths are optional values and are dereferenced next, so a file that could not be
        // probed stops the test here.
        ASSERT_TRUE(source_ms && result_ms);
        // A quarter and a half of the source are kept.
        EXPECT_NEAR(static_cast<double>(*result_ms), *source_ms * 0.75, 400.0) << exported.dump();
        screenshot("e2e-editor-exportado.png");

        // 4. The export is in the list.
        auto relisted = test::page_value(program, R"JS(
await click('a', 'Ver em Minhas gravações');
await until('a lista', () => heading() === 'Minhas gravações' && all('article').length === 3, 30000);
return all('article h3').map((h) => norm(h.textContent));
)JS");
        // The export is newer than its source, so it comes first, and the source itself stays in
        // the list.
        EXPECT_EQ(relisted, (Json { result, name, "Antiga.mp4" }));

        // 5. Sharing: credentials, the sign-in through the scripted browser, then the upload.
        {
            // The server may already be answering on its own thread, so the target is put in place
            // under the lock. The block ends before the page script, as holding the lock any
            // longer would block each upload request.
            std::scoped_lock lock(upload.mutex);
            // The size tells the target when the upload is complete. The id given here comes back
            // in the video's addresses that are checked below.
            upload.target = std::make_unique<test::ResumableTarget>(std::filesystem::file_size(exported_file), "vid-e2e");
        }
        // The card is found by its title and not by its position. The script listens for the
        // `done` event before it presses "Enviar ao YouTube", and then waits for both that event
        // and the message on the page. An alert is thrown as an error with the step's name, so a
        // failure says whether connecting or sending went wrong.
        auto shared = test::page_value(program, R"JS(
const card = all('article').find((a) => norm(a.querySelector('h3').textContent) === )JS"
                + Json(result).dump() + R"JS();
[...card.querySelectorAll('a')].find((a) => norm(a.textContent) === 'Compartilhar').click();
await until('a tela', () => heading() === 'Compartilhar');
const selected = await until('a lista do seletor', () => field('Vídeo').value);
const id = await until('o formulário de credenciais', () => field('Client ID'), 30000);
setField(id, 'e2e-client.apps.googleusercontent.com');
setField(field('Client Secret'), 'GOCSPX-e2e-secret');
await click('button', 'Salvar credenciais');
await click('button', 'Conectar conta do YouTube');
const title = await until('o formulário de envio', () => {
  const alert = document.querySelector('[role=alert]');
  if (alert) throw new Error('conectar: ' + alert.textContent);
  return field('Título');
}, 60000);
setField(field('Visibilidade'), 'unlisted');
let done = null;
const stop = await window.__velkar.listen('youtube://done', (p) => { done = p; });
await click('button', 'Enviar ao YouTube');
const texts = new Set();
await until('o fim do envio', () => {
  const b = document.querySelector('[role=progressbar][aria-label="Progresso do envio"]');
  if (b) texts.add(norm(b.nextElementSibling.textContent));
  const alert = document.querySelector('[role=alert]');
  if (alert) throw new Error('envio: ' + alert.textContent);
  return hasText('Enviado! O YouTube ainda processa o vídeo.') && done;
}, 120000);
stop();
document.querySelector('main').scrollTo(0, 1e6);
return { selected, title: title.value, texts: [...texts], done,
  buttons: all('[role=status] button').map((b) => norm(b.textContent)) };
)JS");
        ASSERT_TRUE(shared.contains("done")) << shared.dump();
        // The page was opened from the export's own card, so that video has to be chosen without a
        // further step by the person.
        EXPECT_EQ(shared["selected"], result);
        EXPECT_EQ(shared["done"]["url"], "https://youtu.be/vid-e2e");
        EXPECT_EQ(shared["done"]["studioUrl"], "https://studio.youtube.com/video/vid-e2e/edit");
        EXPECT_EQ(shared["buttons"], (Json { "Abrir no YouTube", "Abrir no Studio" }));
        // Progress with the byte counts, past the first chunk.
        bool counted = false;
        // Looks for a text with " de " between two amounts that does not begin with "0%". A
        // progress line that stayed at 0% until the end would thus not count, and one sample from
        // the middle is enough.
        for (auto const& text : shared["texts"])
            counted = counted || (text.get<std::string>().find(" de ") != std::string::npos && !text.get<std::string>().starts_with("0%"));
        EXPECT_TRUE(counted) << shared.dump();
        {
            std::scoped_lock lock(upload.mutex);
            // Compares the bytes put together from all the chunks with the file on disk, so a
            // chunk that was lost, repeated or out of order fails here. The lock is needed because
            // the server's thread writes the same data.
            EXPECT_EQ(upload.target->data(), read_bytes(exported_file));
        }
        auto sessions = google.session_requests();
        // One press may open just one session; a second would mean that the upload was started
        // again from the beginning.
        ASSERT_EQ(sessions.size(), 1u);
        auto metadata = Json::parse(sessions[0].body, nullptr, false);
        // Compared with the value the title field held on the page, so the test does not fix how
        // that suggestion is formed from the file name.
        EXPECT_EQ(metadata["snippet"]["title"], shared["title"]) << sessions[0].body;
        // "unlisted" was chosen in the form, which shows that the person's choice and not a preset
        // value is what reaches the service.
        EXPECT_EQ(metadata["status"]["privacyStatus"], "unlisted") << sessions[0].body;
        screenshot("e2e-compartilhar-enviado.png");

        // 6. Deleted from the list and from the disk.
        auto deleted = test::page_value(program, R"JS(
await go('Minhas gravações', 'Minhas gravações');
await until('a lista', () => all('article').length === 3, 30000);
const card = all('article').find((a) => norm(a.querySelector('h3').textContent) === )JS"
                + Json(result).dump() + R"JS();
[...card.querySelectorAll('button')].find((b) => norm(b.textContent) === 'Excluir').click();
await click('button', 'Confirmar exclusão');
// The confirmation card is not a card of the list: wait for it to go with the answer.
await until('a lista sem ela', () => {
  const alert = document.querySelector('[role=alert]');
  if (alert) throw new Error('excluir: ' + alert.textContent);
  return !byText('button', 'Confirmar exclusão') && all('article').length === 2;
}, 30000);
return all('article h3').map((h) => norm(h.textContent));
)JS");
        // Read after the confirmation has gone and the list is back to two cards; its own card
        // would otherwise be counted with the recordings.
        EXPECT_EQ(deleted, (Json { name, "Antiga.mp4" }));
        EXPECT_FALSE(std::filesystem::exists(exported_file));
        // The recording that the export was cut from has to outlive the deletion.
        EXPECT_TRUE(std::filesystem::exists(recorded));
        EXPECT_EQ(program.stop(), 0);
    }

}
}
