// Browser tests of the recordings, editor and sharing screens: real <video> through the media
// stand-in with byte ranges, the release policy, and the screens' own looks.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

const IDLE = { state: 'idle', elapsedMs: 0, segmentCount: 0, lastOutput: null, error: null, warnings: [], diskFreeMb: null }
const BASE = { recording_state: { value: IDLE } }

const LONG = 'Aula de revisão — parte 1.mp4'
const BROKEN = 'Quebrado <b>.mp4'
const EXPORTED = 'Aula de revisão — parte 1_editado.mp4'

/** A 12 s video with a key frame every second (so that seeks land where asked), a thumbnail and a
 *  file that is no video at all. */
function writeLibraryMedia(fixtures) {
  const media = join(fixtures, 'media', 'vlk-media')
  mkdirSync(join(media, 't'), { recursive: true })
  mkdirSync(join(media, 'v'), { recursive: true })
  const ffmpeg = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args])
  for (const [file, source] of [
    ['revisao.jpg', 'testsrc2=size=320x180'],
    ['reuniao.jpg', 'smptebars=size=320x180'],
  ]) {
    const path = join(media, 't', file)
    if (!existsSync(path)) ffmpeg('-f', 'lavfi', '-i', source, '-frames:v', '1', path)
  }
  const video = join(media, 'v', LONG)
  if (!existsSync(video))
    ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30', '-f', 'lavfi', '-i', 'sine=frequency=440',
      '-t', '12', '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-g', '30', '-c:a', 'aac', '-shortest',
      '-movflags', '+faststart', video)
  // The export's result, as the editor opens it next.
  copyFileSync(video, join(media, 'v', EXPORTED))
  writeFileSync(join(media, 'v', BROKEN), 'isto não é um vídeo')
}

const recording = (name, over = {}) => ({
  name,
  path: `/home/ana/Vídeos/Velkar/${name}`,
  sizeBytes: 5_505_024,
  modifiedMs: Date.UTC(2025, 2, 5, 17, 7),
  durationMs: null,
  thumb: null,
  ...over,
})

const LIST = [
  recording(LONG, { durationMs: 12_000, thumb: 'revisao.jpg', sizeBytes: 1_610_612_736 }),
  recording('Reunião com o time de vendas, versão final revisada e aprovada.mp4', { sizeBytes: 104_857_600 }),
  recording(BROKEN, { durationMs: 0, thumb: 'reuniao.jpg', sizeBytes: 19 }),
  recording('Curta.mp4', { durationMs: 3_725_000, thumb: 'reuniao.jpg', sizeBytes: 1_048_575 }),
]

const heading = (page, text) => page.locator('h1', { hasText: text }).waitFor()
const css = (locator, prop) => locator.first().evaluate((el, p) => getComputedStyle(el)[p], prop)
const callsOf = async (t, command) => (await t.calls()).filter((c) => c.command === command)
const waitCall = (t, command, n = 1) =>
  t.page.waitForFunction(([c, k]) => window.__test.calls.filter((x) => x.command === c).length >= k, [command, n])
/** Waits until the page's video has data at the wanted time (seconds). */
const videoAt = (page, label, seconds) =>
  page.waitForFunction(
    ([l, s]) => {
      const v = document.querySelector(`video[aria-label="${l}"]`)
      return v && !v.seeking && v.readyState >= 2 && Math.abs(v.currentTime - s) < 0.25
    },
    [label, seconds],
  )

export const LIBRARY_TESTS = [
  {
    name: 'Recordings: cards, thumbnails made in turn, a real player that plays and seeks',
    async run(t) {
      const { page } = t
      writeLibraryMedia(t.fixtures)
      await t.open('#/gravacoes', {
        ...BASE,
        list_recordings: { value: LIST },
        prepare_recording: {
          value: recording('Reunião com o time de vendas, versão final revisada e aprovada.mp4', {
            sizeBytes: 104_857_600,
            durationMs: 754_000,
            thumb: 'reuniao.jpg',
          }),
          delayMs: 1000,
        },
        reveal_recording: { value: null },
        open_recording: { value: null },
      })
      await heading(page, 'Minhas gravações')
      const cards = page.locator('article')
      await page.waitForFunction(() => document.querySelectorAll('article').length === 4)
      // Only the one without a picture is prepared; its card fills in when the answer comes.
      await page.getByText('Gerando miniatura…').waitFor()
      await page.getByText('Gerando miniatura…').waitFor({ state: 'detached' })
      assert.deepEqual((await callsOf(t, 'prepare_recording')).map((c) => c.args), [
        { name: 'Reunião com o time de vendas, versão final revisada e aprovada.mp4' },
      ])
      await page.waitForFunction(() => [...document.querySelectorAll('article img')].every((i) => i.complete && i.naturalWidth > 0))
      assert.deepEqual(await page.getByTestId('duration').allTextContents(), ['00:00:12', '00:12:34', '00:00:00', '01:02:05'])
      assert.equal(await css(cards, 'borderRadius'), '12px')
      assert.equal(await css(cards, 'padding'), '12px')
      assert.equal(await css(cards, 'backgroundColor'), 'rgb(18, 21, 28)')
      // Black at 75 %, in whichever notation the engine computes.
      assert.match(await css(page.getByTestId('duration'), 'backgroundColor'), /^(rgba\(0, 0, 0, 0\.75\)|oklab\(0 0 0 \/ 0\.75\))$/)
      const button = page.getByRole('button', { name: 'Atualizar' })
      assert.equal(await css(button, 'borderRadius'), '8px')
      assert.equal(await css(button, 'borderColor'), 'rgb(34, 39, 53)')
      await button.hover()
      await page.waitForFunction(() => getComputedStyle(document.querySelector('section button')).borderColor === 'rgb(139, 147, 167)')
      // Columns of at least 260 px share the width: three fit at this size.
      const columns = await page.locator('ul[aria-label="Gravações"]').evaluate((ul) => getComputedStyle(ul).gridTemplateColumns.split(' ').length)
      assert.equal(columns, 3)
      await t.shot('recordings-1200x760.png')

      // The player reads the file through the media base and seeks in it.
      await page.getByRole('button', { name: `Reproduzir ${LONG}` }).click()
      const player = page.getByLabel(`Player de ${LONG}`)
      await player.waitFor()
      assert.equal(await player.evaluate((v) => v.src), `${t.origin}/__scheme/vlk-media/${encodeURIComponent('v/' + LONG)}`)
      await page.waitForFunction((l) => {
        const v = document.querySelector(`video[aria-label="${l}"]`)
        return v && v.currentTime > 0.3 && !v.paused
      }, `Player de ${LONG}`)
      await player.evaluate((v) => {
        v.pause()
        v.currentTime = 9.5
      })
      await videoAt(page, `Player de ${LONG}`, 9.5)
      assert.equal(await css(player, 'backgroundColor'), 'rgb(0, 0, 0)')
      assert.equal(await css(player, 'borderRadius'), '8px')
      await t.shot('recordings-playing.png')

      // A file the page cannot play.
      await page.getByRole('button', { name: `Reproduzir ${BROKEN}` }).click()
      await page.getByText('Este formato não toca aqui.').waitFor()
      await page.getByRole('button', { name: 'Abrir no player do sistema' }).click()
      await waitCall(t, 'open_recording')
      assert.deepEqual((await callsOf(t, 'open_recording')).map((c) => c.args), [{ name: BROKEN }])
      assert.equal(await page.locator('b').count(), 0)
    },
  },
  {
    name: 'Recordings: delete with a confirmation, failures as text, at the minimum window size',
    viewport: { width: 960, height: 600 },
    async run(t) {
      const { page } = t
      writeLibraryMedia(t.fixtures)
      await t.open('#/gravacoes', {
        ...BASE,
        list_recordings: { value: LIST },
        prepare_recording: { error: 'Não foi possível ler o vídeo.' },
        delete_recording: { error: 'Gravação não encontrada. <img src=x onerror="window.__pwned=1">' },
      })
      await page.waitForFunction(() => document.querySelectorAll('article').length === 4)
      await page.locator('article', { hasText: 'Curta.mp4' }).getByRole('button', { name: 'Excluir' }).click()
      const confirm = page.getByText(/definitivamente\?/)
      assert.equal(await confirm.textContent(), 'Excluir Curta.mp4 definitivamente? Não dá para desfazer.')
      const box = confirm.locator('..')
      assert.equal(await css(box, 'borderColor'), 'rgb(239, 68, 68)')
      assert.equal(await css(page.getByRole('button', { name: 'Confirmar exclusão' }), 'backgroundColor'), 'rgb(239, 68, 68)')
      await page.getByRole('button', { name: 'Confirmar exclusão' }).click()
      await page.getByRole('alert').waitFor()
      assert.equal(await page.getByRole('alert').textContent(), 'Gravação não encontrada. <img src=x onerror="window.__pwned=1">')
      assert.equal(await page.evaluate(() => window.__pwned), undefined)
      assert.equal(await css(page.getByRole('alert'), 'color'), 'rgb(239, 68, 68)')
      await page.locator('main').evaluate((m) => m.scrollTo(0, 0))
      await t.shot('recordings-960x600-confirm.png')

      // Now it succeeds: the list is read again and the card has gone.
      await page.evaluate(() => {
        window.__test.answers.delete_recording = { value: null }
        window.__test.answers.list_recordings = { value: window.__test.answers.list_recordings.value.filter((r) => r.name !== 'Curta.mp4') }
      })
      await page.getByRole('button', { name: 'Confirmar exclusão' }).click()
      await page.waitForFunction(() => document.querySelectorAll('article').length === 3)
      await page.getByRole('alert').waitFor({ state: 'detached' })
    },
  },
  {
    name: 'Editor: picker, then cut a real video into two ranges and export with progress',
    async run(t) {
      const { page } = t
      writeLibraryMedia(t.fixtures)
      await t.open('#/editor', {
        ...BASE,
        list_recordings: { value: LIST },
        start_export: { value: null },
        cancel_export: { value: null },
        reveal_recording: { value: null },
      })
      await heading(page, 'Editor de vídeos')
      await page.getByText('Escolha a gravação que você quer cortar.').waitFor()
      await page.waitForFunction(() => [...document.querySelectorAll('section img')].length === 3 && [...document.querySelectorAll('section img')].every((i) => i.complete && i.naturalWidth > 0))
      await page.getByText('Sem miniatura').waitFor()
      await t.shot('editor-picker.png')
      assert.deepEqual((await t.calls()).map((c) => c.command).filter((c) => c.endsWith('_recording')), [])

      await page.getByRole('button', { name: new RegExp(LONG.replace(/[.]/g, '\\.')) }).click()
      const picked = await page.evaluate(() => location.hash)
      assert.equal(new URLSearchParams(picked.split('?')[1]).get('video'), LONG)
      const video = page.getByLabel('Vídeo em edição')
      await page.getByRole('list', { name: 'Trechos mantidos' }).waitFor()
      const rows = () => page.getByRole('list', { name: 'Trechos mantidos' }).locator('li .font-mono').allTextContents()
      assert.deepEqual(await rows(), ['00:00:00.0 → 00:00:12.0'])
      await page.getByText('Fica 00:00:12.0 de 00:00:12.0').waitFor()
      const timeline = page.getByTestId('timeline')
      assert.equal(await css(timeline, 'height'), '40px')
      assert.match(await css(page.getByTestId('timeline-segment'), 'backgroundColor'), /^(rgba\(239, 68, 68, 0\.5\)|oklab\(0\.63\d* 0\.18\d* 0\.08\d* \/ 0\.5\))$/)

      // A click at a quarter of the bar seeks the real player to 3 s; the split reads it there.
      const box = await timeline.boundingBox()
      await page.mouse.click(box.x + box.width / 4, box.y + box.height / 2)
      await videoAt(page, 'Vídeo em edição', 3)
      await page.getByRole('button', { name: 'Dividir no ponto atual' }).click()
      assert.deepEqual(await rows(), ['00:00:00.0 → 00:00:03.0', '00:00:03.0 → 00:00:12.0'])
      // Cut out 3 s to 6 s: split at 6, remove the middle range.
      await video.evaluate((v) => {
        v.currentTime = 6
      })
      await videoAt(page, 'Vídeo em edição', 6)
      await page.getByRole('button', { name: 'Dividir no ponto atual' }).click()
      await page.getByRole('list', { name: 'Trechos mantidos' }).locator('li').nth(1).getByRole('button', { name: 'Remover' }).click()
      assert.deepEqual(await rows(), ['00:00:00.0 → 00:00:03.0', '00:00:06.0 → 00:00:12.0'])
      await page.getByText('Fica 00:00:09.0 de 00:00:12.0').waitFor()
      assert.equal(await page.getByRole('radio', { name: /^Rápido/ }).isDisabled(), true)
      await page.getByTestId('playhead').evaluate((el) => el.style.left).then((left) => assert.equal(left, '50%'))

      await page.getByRole('button', { name: 'Exportar vídeo' }).click()
      await waitCall(t, 'start_export')
      assert.deepEqual((await callsOf(t, 'start_export'))[0].args, {
        name: LONG,
        segments: [{ startMs: 0, endMs: 3000 }, { startMs: 6000, endMs: 12000 }],
        mode: 'exact',
      })
      await t.emit('editor://progress', 42)
      await page.getByText('42%').waitFor()
      const bar = page.getByRole('progressbar', { name: 'Progresso da exportação' })
      assert.equal(await css(bar, 'width'), '224px')
      assert.equal(parseFloat(await css(bar.locator('div'), 'width')).toFixed(2), '94.08')
      assert.equal(await page.getByRole('button', { name: '← Trocar vídeo' }).isDisabled(), true)
      await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight))
      await t.shot('editor-exporting.png')

      await t.emit('editor://done', EXPORTED)
      const done = page.getByRole('status')
      await done.waitFor()
      assert.equal(await done.locator('strong').textContent(), EXPORTED)
      await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight))
      await t.shot('editor-done.png')
      await done.getByRole('link', { name: 'Editar o resultado' }).click()
      assert.equal(await page.evaluate(() => location.hash), `#/editor?video=${encodeURIComponent(EXPORTED)}`)
      await page.getByRole('status').waitFor({ state: 'detached' })
      // A fresh editor: one range over the whole file again.
      await page.getByText('Fica 00:00:12.0 de 00:00:12.0').waitFor()
      assert.deepEqual(await rows(), ['00:00:00.0 → 00:00:12.0'])
    },
  },
  {
    name: 'Editor: a file the player cannot open, at the minimum window size',
    viewport: { width: 960, height: 600 },
    async run(t) {
      const { page } = t
      writeLibraryMedia(t.fixtures)
      const noPlayer = 'erro de arquivo: nenhum programa está definido para abrir este tipo de arquivo'
      await t.open(`#/editor?video=${encodeURIComponent(BROKEN)}`, { ...BASE, open_recording: { error: noPlayer } })
      await page.getByText('Este formato não abre no editor (use gravações em MP4).').waitFor()
      await page.getByRole('button', { name: 'Abrir no player do sistema' }).click()
      await waitCall(t, 'open_recording')
      // The press is answered with why nothing opened, in sight.
      const alert = page.getByRole('alert')
      await alert.filter({ hasText: noPlayer }).waitFor()
      const box = await alert.boundingBox()
      assert.ok(box && box.y >= 0 && box.y + box.height <= 600, `alert at ${JSON.stringify(box)}`)
      await t.shot('editor-960x600-failed.png')
    },
  },
  {
    name: 'Sharing: sites, the YouTube page and an upload with progress',
    async run(t) {
      const { page } = t
      await t.open(`#/compartilhar?video=${encodeURIComponent(LONG)}`, {
        ...BASE,
        list_recordings: { value: LIST },
        copy_recording_to_clipboard: { value: null, delayMs: 30 },
        open_external: { value: null },
        youtube_status: { value: { configured: true, connected: true, clientId: '123.apps.googleusercontent.com' } },
        youtube_upload: { value: null },
        youtube_cancel: { value: null },
      })
      await heading(page, 'Compartilhar')
      await page.getByLabel('Título').waitFor()
      assert.equal(await page.getByLabel('Título').inputValue(), 'Aula de revisão — parte 1')
      assert.equal(await page.getByLabel('Vídeo').inputValue(), LONG)
      // The date is the browser's local time.
      await page.getByText(new RegExp(`^\\d\\d/03/2025 \\d\\d:07 · 1,50 GB · /home/ana/Vídeos/Velkar/${LONG}$`)).waitFor()
      // The two site boxes sit side by side at this width.
      const sites = page.locator('h2', { hasText: /^(WhatsApp|Telegram)$/ })
      const [a, b] = [await sites.nth(0).boundingBox(), await sites.nth(1).boundingBox()]
      assert.equal(a.y, b.y)
      assert.equal(await css(page.getByRole('button', { name: 'Copiar e abrir WhatsApp' }), 'backgroundColor'), 'rgb(239, 68, 68)')
      await t.shot('sharing-1200x760.png')

      await page.getByRole('button', { name: 'Copiar e abrir WhatsApp' }).click()
      await page.getByText('Vídeo copiado. No WhatsApp, abra a conversa e cole com Ctrl+V.').waitFor()
      assert.deepEqual(
        (await t.calls()).filter((c) => ['copy_recording_to_clipboard', 'open_external'].includes(c.command)),
        [
          { command: 'copy_recording_to_clipboard', args: { name: LONG } },
          { command: 'open_external', args: { url: 'https://web.whatsapp.com/' } },
        ],
      )

      const url = page.getByLabel('Endereço da página no YouTube')
      await url.fill('youtube.com/upload')
      assert.equal(await page.getByRole('button', { name: 'Só abrir a página' }).isDisabled(), true)
      await page.getByRole('button', { name: 'Salvar' }).click()
      await page.getByText('Digite um endereço completo, começando com https://').waitFor()
      assert.equal(await url.getAttribute('aria-invalid'), 'true')
      await url.fill(' https://studio.youtube.com/ ')
      await page.getByRole('button', { name: 'Salvar' }).click()
      await page.getByText('Endereço do YouTube salvo.').waitFor()
      assert.equal(await page.evaluate(() => localStorage.getItem('vlk:youtube-url:v1')), 'https://studio.youtube.com/')

      await page.getByRole('button', { name: 'Enviar ao YouTube' }).click()
      await waitCall(t, 'youtube_upload')
      await t.emit('youtube://progress', { sentBytes: 536_870_912, totalBytes: 1_610_612_736 })
      await page.getByText('33% · 512,0 MB de 1,50 GB').waitFor()
      const bar = page.getByRole('progressbar', { name: 'Progresso do envio' })
      assert.equal(await css(bar, 'width'), '256px')
      await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight))
      await t.shot('sharing-uploading.png')
      await t.emit('youtube://done', { videoId: 'abc123', url: 'https://youtu.be/abc123', studioUrl: 'https://studio.youtube.com/video/abc123/edit' })
      await page.getByText('Enviado! O YouTube ainda processa o vídeo.').waitFor()
      await page.getByRole('button', { name: 'Abrir no Studio' }).click()
      await page.waitForFunction(() => window.__test.calls.filter((c) => c.command === 'open_external').length === 2)
      assert.equal((await callsOf(t, 'open_external')).at(-1).args.url, 'https://studio.youtube.com/video/abc123/edit')
      assert.equal(await page.locator('a[href*="youtu"]').count(), 0)
      await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight))
      await t.shot('sharing-uploaded.png')
    },
  },
  {
    name: 'Sharing: credentials form and an empty folder, at the minimum window size',
    viewport: { width: 960, height: 600 },
    async run(t) {
      const { page } = t
      await t.open('#/compartilhar', {
        ...BASE,
        list_recordings: { value: [] },
        open_external: { error: 'Só são aceitos endereços do YouTube, WhatsApp e Telegram.' },
      })
      await heading(page, 'Compartilhar')
      await page.getByRole('option', { name: 'Nenhuma gravação encontrada' }).waitFor({ state: 'attached' })
      assert.equal(await page.getByRole('button', { name: 'Copiar e abrir Telegram' }).isDisabled(), true)
      // Still side by side: the window is wider than 48 rem.
      const sites = page.locator('h2', { hasText: /^(WhatsApp|Telegram)$/ })
      assert.equal((await sites.nth(1).boundingBox()).y, (await sites.nth(0).boundingBox()).y)
      await page.getByRole('button', { name: 'Só abrir a página' }).click()
      await page.getByText('Só são aceitos endereços do YouTube, WhatsApp e Telegram.').waitFor()
      await t.shot('sharing-960x600-empty.png')
    },
  },
  {
    name: 'Sharing: the credentials form with its instructions',
    async run(t) {
      const { page } = t
      await t.open('#/compartilhar', {
        ...BASE,
        list_recordings: { value: LIST },
        youtube_status: { value: { configured: false, connected: false, clientId: '' } },
        youtube_save_client: { error: 'O Client ID não parece válido.' },
      })
      await page.getByText('Como conseguir o Client ID e o Client Secret (uma vez só)').click()
      await page.getByText('Cole abaixo o Client ID e o Client Secret.').waitFor()
      await page.getByLabel('Client ID').fill('meu-id')
      await page.getByLabel('Client Secret').fill('segredo')
      await page.getByRole('button', { name: 'Salvar credenciais' }).click()
      await page.getByText('O Client ID não parece válido.').waitFor()
      await page.getByLabel('Client Secret').focus()
      assert.equal(await css(page.getByLabel('Client Secret'), 'borderColor'), 'rgb(239, 68, 68)')
      await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight))
      await t.shot('sharing-credentials.png')
    },
  },
]
