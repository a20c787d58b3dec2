import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DIM, LIT, looksOver } from './floating.mjs'

const IDLE = { state: 'idle', elapsedMs: 0, segmentCount: 0, lastOutput: null, error: null, warnings: [], diskFreeMb: null }

const REPORT = {
  checks: [
    { id: 'ffmpeg', title: 'FFmpeg (gravação e conversão)', status: 'ok', detail: 'FFmpeg 5.1.6 encontrado.', fix: null },
    { id: 'encoders', title: 'Placa de vídeo (codificação)', status: 'warn', detail: 'Só o processador codifica.', fix: 'Atualize o driver da placa de vídeo.' },
    { id: 'folder', title: 'Pasta das gravações', status: 'error', detail: 'Sem permissão em <img src=x onerror="window.__pwned=1">.', fix: null },
  ],
  info: [
    ['Programa', 'Velkar 0.1.0'],
    ['Windows', 'Debian GNU/Linux 12 (bookworm)'],
    ['Pasta das gravações', '/home/ana/Vídeos/Velkar/uma/pasta/com/um/caminho/bem/comprido/que/quebra/em/qualquer/caractere'],
  ],
  text:
    'Velkar — relatório de diagnóstico\n\nPrograma: Velkar 0.1.0\n\n' +
    '[OK] FFmpeg (gravação e conversão) — FFmpeg 5.1.6 encontrado.\n',
}

const SETTINGS = { hotkeyStart: 'F9', hotkeyPause: 'F10', hotkeyStop: 'F11', hotkeyOpen: 'Ctrl+F12' }

const BASE_ANSWERS = {
  recording_state: { value: IDLE },
  app_info: { value: { name: 'Velkar', version: '0.1.0' } },
  get_settings: { value: SETTINGS },
  run_diagnostics: { value: REPORT, delayMs: 50 },
  open_folder: { value: null },
}

const NAV = [
  ['Início', '#/', 'Início'],
  ['Gravar tela', '#/gravar', 'Gravar tela'],
  ['Minhas gravações', '#/gravacoes', 'Minhas gravações'],
  ['Editor de vídeos', '#/editor', 'Editor de vídeos'],
  ['Compartilhar', '#/compartilhar', 'Compartilhar'],
  ['Configurações', '#/configuracoes', 'Configurações'],
  ['Ajuda', '#/ajuda', 'Ajuda'],
  ['Sobre o aplicativo', '#/sobre', 'Sobre o aplicativo'],
]

const heading = (page, text) => page.locator('h1', { hasText: text }).waitFor()
const css = (page, selector, prop) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el)[p], prop)

export const TESTS = [
  {
    name: 'shell draws in the dark theme and reaches every route',
    async run(t) {
      const { page } = t
      await t.open('', BASE_ANSWERS)
      await heading(page, 'Início')
      assert.equal(await css(page, 'body', 'backgroundColor'), 'rgb(11, 13, 18)')
      assert.equal(await css(page, 'body', 'color'), 'rgb(230, 233, 240)')
      assert.equal(await css(page, 'nav[aria-label="Menu principal"]', 'width'), '240px')
      assert.equal(await css(page, 'nav[aria-label="Menu principal"]', 'backgroundColor'), 'rgb(18, 21, 28)')
      assert.equal(await css(page, '[data-testid="rec-dot"]', 'backgroundColor'), 'rgb(239, 68, 68)')
      assert.equal(await css(page, '[data-testid="rec-dot"]', 'opacity'), '0.6')
      assert.equal(await css(page, 'main', 'paddingLeft'), '32px')
      await t.shot('shell-1200x760.png')
      for (const [label, hash, title] of NAV) {
        await page.getByRole('link', { name: label, exact: true }).click()
        await heading(page, title)
        assert.equal(await page.evaluate(() => location.hash), hash)
        const active = await page.locator('nav a[aria-current="page"]').allTextContents()
        assert.deepEqual(active, [label])
      }
    },
  },
  {
    name: 'the static frame paints before the script, in the main window only, where React then draws it',
    async run(t) {
      const { page } = t
      const entries = (selector) =>
        page.locator(selector).evaluateAll((els) =>
          els.map((el) => {
            const r = el.getBoundingClientRect()
            return { text: el.textContent.trim(), box: [r.x, r.y, r.width, r.height].map(Math.round) }
          }),
        )
      // The bundle held back: what the window shows until the script has run.
      const empty = (route) => route.fulfill({ contentType: 'text/javascript', body: '' })
      await page.route('**/assets/*.js', empty)
      await t.open('', BASE_ANSWERS)
      await page.locator('.vlk-shell nav').waitFor()
      const frame = await entries('.vlk-shell nav > div:last-child > div')
      assert.deepEqual(
        frame.map((e) => e.text),
        NAV.map(([label]) => label),
      )
      const frameHeader = await entries('.vlk-shell nav > div:first-child > span')
      const frameFont = await css(page, '.vlk-shell nav', 'fontFamily')
      // Its styles are asked for before the script.
      assert.deepEqual(
        await page.evaluate(() => [...document.head.querySelectorAll('link[rel=stylesheet], script')].map((e) => e.tagName)),
        ['LINK', 'SCRIPT'],
      )
      await t.shot('shell-before-script.png')
      for (const route of ['#/controle', '#/painel', '#/camera', '#/destaque']) {
        await page.goto('about:blank')
        await page.goto(`${t.origin}/index.html${route}`)
        assert.equal(await css(page, '.vlk-shell', 'display'), 'none', route)
      }

      // With the script: the same entries in the same places, and no frame left over.
      await page.unroute('**/assets/*.js', empty)
      await page.goto('about:blank')
      await page.goto(`${t.origin}/index.html`)
      await heading(page, 'Início')
      assert.equal(await page.locator('.vlk-shell').count(), 0)
      assert.deepEqual(await entries('nav[aria-label="Menu principal"] a'), frame)
      assert.deepEqual(await entries('nav[aria-label="Menu principal"] > div:first-child > span'), frameHeader)
      assert.equal(await css(page, 'nav[aria-label="Menu principal"]', 'fontFamily'), frameFont)
      assert.equal(frameFont, 'sans-serif')
    },
  },
  {
    name: 'shell at the minimum window size',
    viewport: { width: 960, height: 600 },
    async run(t) {
      await t.open('#/gravacoes', BASE_ANSWERS)
      await heading(t.page, 'Minhas gravações')
      await t.shot('shell-960x600.png')
    },
  },
  {
    name: 'fragment set from outside switches screens; floating and unknown routes',
    async run(t) {
      const { page } = t
      await t.open('', BASE_ANSWERS)
      await heading(page, 'Início')
      // What the tray's help entry runs in the main window.
      await page.evaluate(() => {
        window.location.hash = '#/ajuda'
      })
      await heading(page, 'Ajuda')
      await page.evaluate(() => {
        window.location.hash = '#/nada'
      })
      await page.waitForFunction(() => document.getElementById('root').childElementCount === 0)
      await page.evaluate(() => {
        window.location.hash = '#/painel'
      })
      await page.locator('[data-screen="painel"]').waitFor({ state: 'attached' })
      assert.equal(await page.locator('nav').count(), 0)
      assert.equal(await css(page, 'body', 'backgroundColor'), 'rgba(0, 0, 0, 0)')
      assert.equal(await css(page, 'html', 'backgroundColor'), 'rgba(0, 0, 0, 0)')
      await page.evaluate(() => {
        window.location.hash = '#/controle'
      })
      await page.locator('[data-screen="controle"]').waitFor({ state: 'attached' })
      assert.equal(await css(page, '[data-screen="controle"]', 'backgroundColor'), 'rgb(18, 21, 28)')
      // Leaving a transparent screen gives the page its background back.
      assert.equal(await css(page, 'body', 'backgroundColor'), 'rgb(11, 13, 18)')
    },
  },
  {
    name: 'recording state events mark the menu',
    async run(t) {
      const { page } = t
      await t.open('', BASE_ANSWERS)
      await heading(page, 'Início')
      // The layout and the home screen each follow the state.
      await page.waitForFunction(() => window.__test.listenerCount('recording://state') === 2)
      const recording = { ...IDLE, state: 'recording', elapsedMs: 4000, segmentCount: 1 }
      await t.emit('recording://state', recording)
      await page.getByText('REC', { exact: true }).waitFor()
      assert.deepEqual(await looksOver(page, '[data-testid="rec-dot"]', recording), [`${LIT} 1`, `${DIM} 1`])
      assert.equal(await css(page, 'nav span.text-accent', 'color'), 'rgb(239, 68, 68)')
      await t.shot('shell-recording.png')
      await t.emit('recording://state', { ...IDLE, state: 'paused', elapsedMs: 4000, segmentCount: 1 })
      await page.getByText('REC', { exact: true }).waitFor({ state: 'detached' })
      assert.deepEqual(await looksOver(page, '[data-testid="rec-dot"]'), [`${LIT} 0.6`])
    },
  },
  {
    name: 'About shows name and version',
    async run(t) {
      const { page } = t
      await t.open('#/sobre', BASE_ANSWERS)
      await page.getByText('Versão 0.1.0').waitFor()
      await page.getByText('Velkar', { exact: true }).last().waitFor()
      const appInfo = (await t.calls()).filter((c) => c.command === 'app_info')
      assert.deepEqual(appInfo, [{ command: 'app_info', args: {} }])
      await t.shot('about.png')
    },
  },
  {
    name: 'About shows a failure as text, never as markup',
    async run(t) {
      const { page } = t
      const text = 'erro de arquivo: <img src=x onerror="window.__pwned=1"><b>negrito</b>'
      await t.open('#/sobre', { ...BASE_ANSWERS, app_info: { error: text } })
      const alert = page.getByRole('alert')
      await alert.waitFor()
      assert.equal(await alert.textContent(), text)
      assert.equal(await alert.locator('img, b').count(), 0)
      assert.equal(await page.evaluate(() => window.__pwned), undefined)
      await t.shot('about-error.png')
    },
  },
  {
    name: 'Help: manual, search, index without navigation',
    async run(t) {
      const { page } = t
      await t.open('#/ajuda', BASE_ANSWERS)
      await heading(page, 'Ajuda')
      await page.getByText('Ctrl+F12', { exact: true }).waitFor()
      await t.shot('help-top.png')

      // Wide window: the index column stays at the top while the content scrolls.
      assert.equal(await css(page, 'nav[aria-label="Índice da ajuda"]', 'position'), 'sticky')
      await page.getByRole('button', { name: 'Diagnóstico do sistema', exact: true }).click()
      await page.waitForFunction(() => document.querySelector('main').scrollTop > 500)
      assert.equal(await page.evaluate(() => location.hash), '#/ajuda')
      await page.waitForTimeout(600) // let the smooth scroll settle for the picture
      await t.shot('help-diagnostics.png')

      // Another screen opens at its top, not where this one was left; so does this one again.
      const scrolled = () => page.evaluate(() => document.querySelector('main').scrollTop)
      await page.getByRole('link', { name: 'Sobre o aplicativo', exact: true }).click()
      await heading(page, 'Sobre o aplicativo')
      assert.equal(await scrolled(), 0)
      await page.getByRole('link', { name: 'Ajuda', exact: true }).click()
      await heading(page, 'Ajuda')
      assert.equal(await scrolled(), 0)

      const field = page.getByPlaceholder('Ex.: pausar, câmera, atalho, espaço, cortar…')
      await field.fill('camera pausar')
      const index = page.locator('nav[aria-label="Índice da ajuda"] button')
      assert.deepEqual(await index.allTextContents(), [
        'Painel, câmera e barrinha de controle',
        'Diagnóstico do sistema',
      ])
      await field.fill('zzz')
      await page.getByText('Nada encontrado para “zzz”. Tente outra palavra ou confira o diagnóstico no fim da página.').waitFor()
      assert.deepEqual(await index.allTextContents(), ['Diagnóstico do sistema'])
      await t.shot('help-no-result.png')
    },
  },
  {
    name: 'Help at the minimum window size puts the index above the content',
    viewport: { width: 960, height: 600 },
    async run(t) {
      const { page } = t
      await t.open('#/ajuda', BASE_ANSWERS)
      await heading(page, 'Ajuda')
      assert.equal(await css(page, 'nav[aria-label="Índice da ajuda"]', 'position'), 'static')
      await t.shot('help-960x600.png')
    },
  },
  {
    name: 'Help diagnostics: results, camera check and copied report',
    async run(t) {
      const { page } = t
      await t.open('#/ajuda', BASE_ANSWERS)
      const summary = page.getByTestId('diagnostics-summary')
      await summary.waitFor()
      assert.equal(await summary.textContent(), 'Problema 1 problema para resolver e 1 aviso')
      const items = page.getByRole('list', { name: 'Resultado das conferências' }).locator('li')
      assert.equal(await items.count(), 4)
      const camera = await items.nth(3).textContent()
      assert.match(camera, /^OKCâmera \(opcional\)1 câmera encontrada\./)
      assert.equal(await page.evaluate(() => window.__pwned), undefined)
      assert.equal(await items.nth(2).locator('img').count(), 0)
      // Badge colours: 20 % backgrounds with light text.
      assert.equal(await items.nth(0).locator('span').first().evaluate((el) => getComputedStyle(el).color), 'rgb(94, 233, 181)')
      assert.equal(await items.nth(2).locator('span').first().evaluate((el) => getComputedStyle(el).color), 'rgb(255, 163, 163)')

      await page.getByRole('button', { name: 'Copiar relatório' }).click()
      await page.getByRole('status').waitFor()
      assert.equal(
        await page.getByRole('status').textContent(),
        'Relatório copiado. Confira antes de enviar: ele mostra os caminhos das suas pastas.',
      )
      const copied = await page.evaluate(() => navigator.clipboard.readText())
      assert.equal(
        copied,
        REPORT.text + '[OK] Câmera (opcional) — 1 câmera encontrada.\n',
      )

      await page.getByRole('button', { name: 'Abrir pasta dos logs' }).click()
      await page.waitForFunction(() => window.__test.calls.some((c) => c.command === 'open_folder'))
      const folder = (await t.calls()).find((c) => c.command === 'open_folder')
      assert.deepEqual(folder.args, { which: 'logs' })
      await page.locator('#diagnostico').scrollIntoViewIfNeeded()
      await t.shot('help-diagnostics-copied.png')
    },
  },
  {
    name: 'Help diagnostics failure shows the text unchanged',
    async run(t) {
      const { page } = t
      const text = 'Falha interna no diagnóstico: task cancelled'
      await t.open('#/ajuda', { ...BASE_ANSWERS, run_diagnostics: { error: text } })
      const alert = page.locator('#diagnostico [role="alert"]')
      await alert.waitFor()
      assert.equal(await alert.textContent(), text)
      assert.equal(await page.getByRole('button', { name: 'Copiar relatório' }).isDisabled(), true)
    },
  },
  {
    name: 'overlay classes: click ring and key badge',
    async run(t) {
      const { page } = t
      await t.open('#/destaque', BASE_ANSWERS)
      await page.locator('[data-screen="destaque"]').waitFor({ state: 'attached' })
      const styles = await page.evaluate(() => {
        const pick = (el, props) => {
          const cs = getComputedStyle(el)
          return Object.fromEntries(props.map((p) => [p, cs[p]]))
        }
        const ring = document.createElement('div')
        ring.className = 'vlk-ring'
        const blue = document.createElement('div')
        blue.className = 'vlk-ring'
        blue.style.borderColor = '#3b82f6' // how the page recolours a ring: through the CSSOM
        const key = document.createElement('div')
        key.className = 'vlk-key'
        key.textContent = 'Ctrl+C'
        document.body.append(ring, blue, key)
        return {
          ring: pick(ring, ['position', 'width', 'height', 'borderTopWidth', 'borderTopColor', 'backgroundColor',
            'borderTopLeftRadius', 'marginTop', 'marginLeft', 'animationName', 'animationDuration', 'animationFillMode',
            'boxSizing']),
          blue: pick(blue, ['borderTopColor', 'backgroundColor']),
          key: pick(key, ['color', 'backgroundColor', 'borderTopLeftRadius', 'paddingTop', 'paddingLeft', 'fontSize',
            'fontWeight', 'letterSpacing', 'boxShadow', 'animationName']),
        }
      })
      assert.deepEqual(styles.ring, {
        position: 'absolute',
        width: '44px',
        height: '44px',
        borderTopWidth: '4px',
        borderTopColor: 'rgb(250, 204, 21)',
        backgroundColor: 'rgba(250, 204, 21, 0.18)',
        borderTopLeftRadius: '9999px',
        marginTop: '-22px',
        marginLeft: '-22px',
        animationName: 'vlk-ring',
        animationDuration: '0.7s',
        animationFillMode: 'forwards',
        boxSizing: 'border-box',
      })
      assert.deepEqual(styles.blue, { borderTopColor: 'rgb(59, 130, 246)', backgroundColor: 'rgba(250, 204, 21, 0.18)' })
      assert.deepEqual(styles.key, {
        color: 'rgb(255, 255, 255)',
        backgroundColor: 'rgba(15, 17, 23, 0.88)',
        borderTopLeftRadius: '14px',
        paddingTop: '10px',
        paddingLeft: '22px',
        fontSize: '28px',
        fontWeight: '600',
        letterSpacing: '0.56px',
        boxShadow: 'rgba(0, 0, 0, 0.45) 0px 6px 24px 0px',
        animationName: 'none',
      })
      // The overlay window is transparent: only what the page draws shows.
      assert.equal(await css(page, 'body', 'backgroundColor'), 'rgba(0, 0, 0, 0)')
    },
  },
  {
    name: 'scheme stand-ins serve files by encoded path with byte ranges',
    async run(t) {
      const { page } = t
      const dir = join(t.fixtures, 'media', 'vlk-media', 'v')
      mkdirSync(dir, { recursive: true })
      writeFileSync(join(dir, 'Aula 1 çã.mp4'), '0123456789')
      await t.open('#/sobre', BASE_ANSWERS)
      await page.getByText('Versão 0.1.0').waitFor()
      const got = await page.evaluate(async () => {
        const { schemeBase, mediaBase } = window.__velkar
        const video = mediaBase + encodeURIComponent('v/Aula 1 çã.mp4')
        const part = await fetch(video, { headers: { Range: 'bytes=2-5' } })
        const tail = await fetch(video, { headers: { Range: 'bytes=-3' } })
        const whole = await fetch(video)
        const preview = await fetch(schemeBase['vlk-preview'] + 'latest?t=1')
        return {
          part: [part.status, part.headers.get('content-range'), await part.text()],
          tail: [tail.status, await tail.text()],
          whole: [whole.status, await whole.text()],
          preview: preview.status,
        }
      })
      assert.deepEqual(got, {
        part: [206, 'bytes 2-5/10', '2345'],
        tail: [206, '789'],
        whole: [200, '0123456789'],
        preview: 204,
      })
      // Failures from outside the page, so that they log no console error there.
      const base = `${t.origin}/__scheme/vlk-media/`
      assert.equal((await fetch(base + encodeURIComponent('v/nada.mp4'))).status, 404)
      assert.equal((await fetch(base + encodeURIComponent('v/../../../package.json'))).status, 404)
    },
  },
  {
    name: 'the served policy blocks inline styles and scripts',
    allowViolations: true,
    async run(t) {
      const { page } = t
      assert.match(t.policy, /style-src 'self'(;|$)/)
      assert.match(t.policy, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/)
      await t.open('#/sobre', BASE_ANSWERS)
      await page.getByText('Versão 0.1.0').waitFor()
      // Checks the harness itself: these are what the page code must never do.
      const result = await page.evaluate(async () => {
        const probe = document.createElement('div')
        probe.setAttribute('style', 'color: rgb(1, 2, 3)')
        document.body.append(probe)
        const style = document.createElement('style')
        style.textContent = 'body { color: rgb(4, 5, 6) }'
        document.head.append(style)
        const script = document.createElement('script')
        script.textContent = 'window.__inline = 1'
        document.head.append(script)
        await new Promise((r) => setTimeout(r, 100))
        // Styles set through the CSSOM are allowed.
        const cssom = document.createElement('div')
        cssom.style.width = '77px'
        document.body.append(cssom)
        return {
          attr: getComputedStyle(probe).color,
          body: getComputedStyle(document.body).color,
          inline: window.__inline,
          cssom: getComputedStyle(cssom).width,
          violations: window.__test.violations.length,
        }
      })
      assert.notEqual(result.attr, 'rgb(1, 2, 3)')
      assert.equal(result.body, 'rgb(230, 233, 240)')
      assert.equal(result.inline, undefined)
      assert.equal(result.cssom, '77px')
      assert.ok(result.violations >= 3, `expected 3 violations, saw ${result.violations}`)
    },
  },
]

// ---- Home, recording set-up and settings ---------------------------------------------------------

const FULL_SETTINGS = {
  outputDir: '/home/ana/Vídeos/Velkar',
  fileNamePattern: 'Gravacao_{date}_{time}',
  defaultCodec: 'h264',
  defaultQuality: 'medium',
  defaultFps: 60,
  startWithWindows: false,
  minimizeToTray: true,
  notifications: true,
  hotkeyStart: 'F9',
  hotkeyPause: 'F10',
  hotkeyStop: 'F11',
  hotkeyOpen: 'Ctrl+F12',
  captureCursor: true,
  recordSystemAudio: true,
  recordMic: true,
  systemDeviceId: '',
  micDeviceId: '',
  systemVolume: 100,
  micVolume: 100,
  separateAudioTracks: false,
  noiseReduction: false,
  audioOffsetMs: 60,
  resolution: 'source',
  container: 'mp4',
  customBitrateKbps: 8000,
  maxDurationMinutes: 0,
  maxSizeMb: 0,
  diskWarnMb: 5120,
  diskStopMb: 512,
  diskLowAction: 'stop',
  preferredEncoder: '',
  highlightClicks: false,
  showKeystrokes: false,
  cameraId: '',
  cameraMirror: true,
  cameraWidth: 420,
}

const ENCODERS = [
  { name: 'h264_nvenc', codec: 'h264', vendor: 'NVIDIA', works: true, supports4k: true },
  { name: 'h264_qsv', codec: 'h264', vendor: 'Intel', works: false, supports4k: false },
  { name: 'libopenh264', codec: 'h264', vendor: 'CPU', works: true, supports4k: false },
  { name: 'hevc_nvenc', codec: 'h265', vendor: 'NVIDIA', works: true, supports4k: true },
]

const recording = (name, sizeBytes, thumb) => ({
  name,
  path: `/home/ana/Vídeos/Velkar/${name}`,
  sizeBytes,
  modifiedMs: Date.UTC(2025, 2, 5, 17, 7),
  durationMs: null,
  thumb,
})

const SOURCES = {
  monitors: [
    { index: 0, name: 'DP-1', x: 0, y: 0, width: 1920, height: 1080, scale: 1 },
    { index: 1, name: 'HDMI-1', x: 1920, y: 0, width: 1280, height: 1024, scale: 1 },
  ],
  windows: [
    { hwnd: '4194311', title: 'Terminal — ana@debian' },
    { hwnd: '5242887', title: 'Planilha de vendas <março>.ods' },
  ],
}

const RECORD_ANSWERS = {
  ...BASE_ANSWERS,
  get_settings: { value: FULL_SETTINGS },
  get_encoders: { value: ENCODERS },
  list_orphan_sessions: { value: [] },
  list_audio_devices: {
    value: {
      outputs: [{ id: 'alsa_output.pci-0000_00_1f.3.analog-stereo', name: 'Áudio interno Estéreo analógico', isDefault: true }],
      inputs: [{ id: 'alsa_input.usb-mic', name: 'Microfone USB', isDefault: true }],
    },
  },
  list_sources: { value: SOURCES },
  update_settings: { value: FULL_SETTINGS },
  start_recording: { value: null },
  set_audio_gain: { value: null },
}

/** Test media made with FFmpeg: a thumbnail, a short video and a broken file. */
function writeMedia(fixtures) {
  const media = join(fixtures, 'media', 'vlk-media')
  mkdirSync(join(media, 't'), { recursive: true })
  mkdirSync(join(media, 'v'), { recursive: true })
  const ffmpeg = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args])
  const thumb = join(media, 't', 'aula.jpg')
  if (!existsSync(thumb)) ffmpeg('-f', 'lavfi', '-i', 'smptebars=size=320x180', '-frames:v', '1', thumb)
  const video = join(media, 'v', 'Aula 1.mp4')
  if (!existsSync(video))
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=30', '-t', '2', '-pix_fmt', 'yuv420p', '-c:v', 'libx264',
      '-movflags', '+faststart', video)
  writeFileSync(join(media, 'v', 'Quebrado.mp4'), 'isto não é um vídeo')
}

/** The live preview image while `run` runs; without it the stand-in answers 204, as the engine
 *  does before its first image. */
async function withPreview(fixtures, run) {
  const dir = join(fixtures, 'media', 'vlk-preview')
  mkdirSync(dir, { recursive: true })
  const latest = join(dir, 'latest')
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720', '-frames:v', '1', '-f', 'mjpeg', latest])
  try {
    await run()
  } finally {
    rmSync(latest, { force: true })
  }
}

const lastCall = async (t, command) => (await t.calls()).filter((c) => c.command === command).at(-1)

TESTS.push(
  {
    name: 'Home: state card, system, shortcuts and latest recordings',
    async run(t) {
      const { page } = t
      writeMedia(t.fixtures)
      await t.open('', {
        ...BASE_ANSWERS,
        get_settings: { value: FULL_SETTINGS },
        system_status: { value: { outputDir: '/home/ana/Vídeos/Velkar/uma/pasta/com/um/caminho/bem/comprido', diskFreeMb: 51200, version: '0.1.0' } },
        get_encoders: { value: ENCODERS },
        list_recordings: {
          value: [
            recording('Aula 1 — introdução <b>.mp4', 5_505_024, 'aula.jpg'),
            recording('Gravacao_2025-03-05_14-07-00.mp4', 1_610_612_736, null),
            recording('Reunião.avi', 1_048_575, null),
            recording('d.mp4', 10, 'aula.jpg'),
            recording('e.mp4', 10, null),
          ],
        },
        prepare_recording: { error: 'Não foi possível ler o vídeo.' },
      })
      await heading(page, 'Início')
      await page.getByText('H.264 (NVIDIA), H.264 (processador), H.265 (NVIDIA)').waitFor()
      await page.getByText('50,0 GB').waitFor()
      const tiles = page.getByRole('link', { name: /^Editar / })
      assert.equal(await tiles.count(), 4)
      assert.equal(await tiles.first().getAttribute('href'), '#/editor?video=Aula%201%20%E2%80%94%20introdu%C3%A7%C3%A3o%20%3Cb%3E.mp4')
      await page.waitForFunction(() => [...document.querySelectorAll('img')].every((i) => i.complete && i.naturalWidth > 0))
      await page.waitForFunction(() => window.__test.calls.filter((c) => c.command === 'prepare_recording').length === 2)
      assert.equal(await css(page, 'a[href="#/gravar"].bg-accent', 'backgroundColor'), 'rgb(239, 68, 68)')
      await t.shot('home-1200x760.png')

      await t.emit('recording://state', { ...IDLE, state: 'recording', elapsedMs: 754_000, segmentCount: 1 })
      await page.getByRole('heading', { name: 'Gravando agora' }).waitFor()
      await page.getByText('Tempo gravado: 00:12:34').waitFor()
      await t.shot('home-recording.png')
      await page.getByRole('link', { name: 'Ver gravação' }).click()
      await heading(page, 'Gravar tela')
    },
  },
  {
    name: 'Home at the minimum window size',
    viewport: { width: 960, height: 600 },
    async run(t) {
      await t.open('', { ...BASE_ANSWERS, get_settings: { value: FULL_SETTINGS }, system_status: { error: 'x' }, get_encoders: { value: [] }, list_recordings: { error: 'x' } })
      await t.page.getByText('Você ainda não gravou nada. Clique em “Nova gravação”.').waitFor()
      await t.shot('home-960x600.png')
    },
  },
  {
    name: 'Record: set-up at rest with an interrupted session and the last recording playing',
    async run(t) {
      const { page } = t
      writeMedia(t.fixtures)
      await t.open('#/gravar', {
        ...RECORD_ANSWERS,
        recording_state: { value: { ...IDLE, lastOutput: '/home/ana/Vídeos/Velkar/Aula 1.mp4', diskFreeMb: 51200 } },
        // Slow, so that the fixed answer does not put the slider back before the test has read it.
        update_settings: { value: FULL_SETTINGS, delayMs: 5000 },
        list_orphan_sessions: {
          value: [{ id: '.vlk-sessao-20250305-140700', segments: 2, sizeMb: 148, created: '2025-03-05 14:07:00', outputName: 'Gravacao_2025-03-05_14-07-00.mp4' }],
        },
      })
      await heading(page, 'Gravar tela')
      await page.getByText('Foi encontrada uma gravação interrompida.').waitFor()
      // The real player reads the file through the media base with byte ranges.
      await page.waitForFunction(() => {
        const v = document.querySelector('video[aria-label="Última gravação"]')
        return v && v.readyState >= 1 && Math.abs(v.duration - 2) < 0.1
      })
      await page.getByText('Salvo em /home/ana/Vídeos/Velkar/Aula 1.mp4').waitFor()
      assert.equal(await css(page, 'button.bg-accent', 'backgroundColor'), 'rgb(239, 68, 68)')
      await t.shot('record-idle-1200x760.png')
      await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight))
      await t.shot('record-idle-bottom.png')

      // Slider: a gain per step, one stored value on release.
      const slider = page.getByRole('slider', { name: 'Volume do sistema' })
      await slider.focus()
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight')
      await page.getByText('Volume do sistema (103%)').waitFor()
      const calls = await t.calls()
      assert.deepEqual(calls.filter((c) => c.command === 'set_audio_gain').map((c) => c.args.percent), [101, 102, 103])
      assert.deepEqual(calls.filter((c) => c.command === 'update_settings').map((c) => c.args.patch), [
        { systemVolume: 101 }, { systemVolume: 102 }, { systemVolume: 103 },
      ])
    },
  },
  {
    name: 'Record: a file the page cannot play offers the outside player',
    async run(t) {
      const { page } = t
      writeMedia(t.fixtures)
      await t.open('#/gravar', {
        ...RECORD_ANSWERS,
        recording_state: { value: { ...IDLE, lastOutput: '/home/ana/Vídeos/Velkar/Quebrado.mp4' } },
        open_recording: { error: 'erro de arquivo: nenhum programa está definido para abrir este tipo de arquivo' },
      })
      await page.getByText('Este formato não toca aqui.').waitFor()
      await page.getByRole('button', { name: 'Abrir no player do sistema' }).click()
      await page.waitForFunction(() => window.__test.calls.some((c) => c.command === 'open_recording'))
      assert.deepEqual((await lastCall(t, 'open_recording')).args, { name: 'Quebrado.mp4' })
      // With no player for the file, the press says why, under its button.
      await page.getByRole('alert').filter({ hasText: 'nenhum programa está definido' }).waitFor()
      await t.shot('record-open-failed.png')
    },
  },
  {
    name: 'Record: recording with the live preview, levels and warnings',
    async run(t) {
      const { page } = t
      await t.open('#/gravar', RECORD_ANSWERS)
      await heading(page, 'Gravar tela')
      await page.waitForFunction(() => window.__test.listenerCount('recording://state') === 2)
      await withPreview(t.fixtures, async () => {
      const recording = {
        ...IDLE, state: 'recording', elapsedMs: 83_000, segmentCount: 1, diskFreeMb: 4_096,
        warnings: ['Pouco espaço livre na pasta das gravações.'],
      }
      await t.emit('recording://state', recording)
      // The image on screen: the next one loads hidden behind it.
      const preview = page.locator('img[alt="Pré-visualização da gravação"]:not([hidden])')
      await preview.waitFor({ state: 'visible' })
      // The levels are listened to only while a meter can be seen.
      await page.locator('[role=meter][aria-label="Nível do sistema"]').scrollIntoViewIfNeeded()
      await page.waitForFunction(() => window.__test.listenerCount('audio://levels') === 1)
      await t.emit('audio://levels', { system: { peak: 0.5, rms: 0.2 }, mic: { peak: 0.05, rms: 0.01 } })
      await page.waitForFunction(() => document.querySelector('[role=meter][aria-label="Nível do sistema"]').getAttribute('aria-valuenow') === '90')
      // The counter moves on while recording.
      const first = await preview.getAttribute('src')
      await page.waitForFunction((src) => document.querySelector('img[alt="Pré-visualização da gravação"]:not([hidden])')?.getAttribute('src') !== src, first)
      // Nothing is animated frame by frame while recording (each animation frame is a repaint without a GPU):
      // the header's and the menu's dots blink together with the seconds of the clock, in the update that changes
      // the clock, and a new level changes its meter at once.
      const running = await page.evaluate(async () => {
        window.__test.emit('audio://levels', { system: { peak: 0.1, rms: 0.05 }, mic: { peak: 0.05, rms: 0.01 } })
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
        return document.getAnimations().length
      })
      assert.equal(await page.locator('[role=meter][aria-label="Nível do sistema"]').getAttribute('aria-valuenow'), '67')
      assert.equal(running, 0)
      const together = await page.evaluate(async (running) => {
        const seen = new Set()
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
        for (let i = 0; i < 10; i++) {
          window.__test.emit('recording://state', { ...running, elapsedMs: running.elapsedMs + i * 250 })
          await frame()
          await frame()
          const [a, b] = ['header-dot', 'rec-dot'].map((id) => getComputedStyle(document.querySelector(`[data-testid="${id}"]`)).backgroundColor)
          const seconds = Number(document.querySelector('[aria-label="Tempo de gravação"]').textContent.slice(-2))
          seen.add(`${seconds % 2 ? 'odd' : 'even'} ${a}/${b}`)
          await new Promise((resolve) => setTimeout(resolve, 200))
        }
        return [...seen].sort()
      }, recording)
      assert.deepEqual(together, [`even ${LIT}/${LIT}`, `odd ${DIM}/${DIM}`])
      await page.waitForTimeout(200)
      await t.shot('record-recording.png')

      await t.emit('recording://state', { ...IDLE, state: 'paused', elapsedMs: 90_000, segmentCount: 1 })
      await page.getByText('PAUSADO').waitFor()
      assert.equal(await page.getByRole('button', { name: 'Continuar' }).isEnabled(), true)
      await t.shot('record-paused.png')
      })
    },
  },
  {
    name: 'Record: countdown, then the start with the request of the press',
    async run(t) {
      const { page } = t
      await page.clock.install()
      await t.open('#/gravar', RECORD_ANSWERS)
      await heading(page, 'Gravar tela')
      await page.getByRole('combobox', { name: 'Contagem regressiva' }).selectOption('3')
      assert.equal(await page.evaluate(() => localStorage.getItem('vlk:contagem:v1')), '3')
      await page.getByRole('radio', { name: 'Região' }).check()
      await page.getByRole('button', { name: 'Iniciar gravação' }).click()
      const timer = page.getByRole('timer', { name: 'Contagem regressiva' })
      await timer.waitFor()
      assert.equal(await css(page, '[role=timer] span', 'fontSize'), '96px')
      assert.equal(await css(page, '[role=timer] span', 'color'), 'rgb(239, 68, 68)')
      await t.shot('record-countdown.png')
      // One second at a time: each step's timer starts once the page has drawn the last one.
      for (const left of ['2', '1']) {
        await page.clock.runFor(1000)
        await page.waitForFunction((n) => document.querySelector('[role=timer] span')?.textContent === n, left)
      }
      assert.equal((await t.calls()).some((c) => c.command === 'start_recording'), false)
      await page.clock.runFor(1000)
      await page.waitForFunction(() => window.__test.calls.some((c) => c.command === 'start_recording'))
      assert.deepEqual((await lastCall(t, 'start_recording')).args.request.source, {
        kind: 'region', monitor: 0, x: 0, y: 0, width: 1280, height: 720,
      })
    },
  },
  {
    name: 'Record at the minimum window size, window source and a refused start',
    viewport: { width: 960, height: 600 },
    async run(t) {
      const { page } = t
      await t.open('#/gravar', { ...RECORD_ANSWERS, start_recording: { error: 'Janela inválida.' } })
      await heading(page, 'Gravar tela')
      await page.getByRole('radio', { name: 'Janela' }).check()
      await page.getByRole('button', { name: 'Iniciar gravação' }).click()
      await page.getByText('Escolha uma janela para gravar.').waitFor()
      await page.getByRole('combobox', { name: 'Escolha a janela' }).selectOption({ label: 'Planilha de vendas <março>.ods' })
      await page.getByRole('button', { name: 'Iniciar gravação' }).click()
      await page.getByRole('alert').getByText('Janela inválida.').waitFor()
      assert.deepEqual((await lastCall(t, 'start_recording')).args.request.source, { kind: 'window', hwnd: '5242887' })
      await t.shot('record-960x600.png')
    },
  },
  {
    name: 'Settings: form, the web view’s own checks, save',
    async run(t) {
      const { page } = t
      await t.open('#/configuracoes', {
        ...BASE_ANSWERS,
        get_settings: { value: { ...FULL_SETTINGS, preferredEncoder: 'nvenc' } },
        get_encoders: { value: ENCODERS },
        update_settings: { value: { ...FULL_SETTINGS, maxSizeMb: 2048 }, delayMs: 100 },
      })
      await heading(page, 'Configurações')
      await page.getByRole('button', { name: 'Salvar' }).waitFor()
      assert.equal(await css(page, 'section', 'maxWidth'), '672px')
      await t.shot('settings-1200x760.png')

      const size = page.getByLabel('Limite de tamanho (MB, 0 = sem limite)')
      await size.fill('-1')
      await page.getByRole('button', { name: 'Salvar' }).click()
      assert.equal(await size.evaluate((el) => el.validity.rangeUnderflow), true)
      await page.waitForTimeout(200)
      assert.equal((await t.calls()).some((c) => c.command === 'update_settings'), false)

      await size.fill('2048')
      await size.press('Enter')
      await page.getByRole('button', { name: 'Salvar' }).and(page.locator(':disabled')).waitFor()
      await page.getByText('Configurações salvas.').waitFor()
      const patch = (await lastCall(t, 'update_settings')).args.patch
      assert.equal(Object.keys(patch).length, 22)
      assert.equal(patch.maxSizeMb, 2048)
      assert.equal(patch.preferredEncoder, 'nvenc')
      await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight))
      await t.shot('settings-saved.png')
    },
  },
  {
    name: 'Settings at the minimum window size, a refused save',
    viewport: { width: 960, height: 600 },
    async run(t) {
      const { page } = t
      await t.open('#/configuracoes', {
        ...BASE_ANSWERS,
        get_settings: { value: FULL_SETTINGS },
        get_encoders: { value: [] },
        update_settings: { error: 'O padrão de nome não pode conter < > : " / \\ | ? * nem caracteres de controle.' },
      })
      await page.getByText('Ainda detectando as placas de vídeo… reabra esta tela em instantes.').waitFor()
      await page.getByRole('button', { name: 'Salvar' }).click()
      const alert = page.getByRole('alert')
      await alert.waitFor()
      assert.equal(await alert.textContent(), 'O padrão de nome não pode conter < > : " / \\ | ? * nem caracteres de controle.')
      await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight))
      await t.shot('settings-960x600-error.png')
    },
  },
)
