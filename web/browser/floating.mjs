// Browser tests of the floating windows' screens, each in a viewport of its window's size.
import assert from 'node:assert/strict'

const IDLE = { state: 'idle', elapsedMs: 0, segmentCount: 0, lastOutput: null, error: null, warnings: [], diskFreeMb: null }

const SETTINGS = {
  cameraId: '',
  recordMic: true,
  micDeviceId: '',
  defaultFps: 30,
  defaultCodec: 'h264',
  defaultQuality: 'high',
  captureCursor: true,
}

const PANEL_ANSWERS = {
  get_settings: { value: SETTINGS },
  list_audio_devices: {
    value: { outputs: [], inputs: [{ id: 'usb', name: 'Microfone USB com um nome comprido de fabricante', isDefault: false }] },
  },
  list_sources: {
    value: {
      monitors: [
        { index: 0, name: 'A', x: 0, y: 0, width: 1920, height: 1080, scale: 1 },
        { index: 1, name: 'B', x: 1920, y: 0, width: 1280, height: 1024, scale: 1 },
      ],
      windows: [{ hwnd: '77', title: 'Planilha de custos do segundo trimestre — Editor' }],
    },
  },
  panel_set_height: { value: null },
  camera_show: { value: null },
  update_settings: { value: SETTINGS },
}

const css = (page, selector, prop) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el)[p], prop)
const heights = async (t) =>
  (await t.calls()).filter((c) => c.command === 'panel_set_height').map((c) => c.args.height)

// The looks (background colour and opacity) an element shows over 2.5 s. With `running`, the recording's
// clock runs on from its `elapsedMs` meanwhile, a state event every 250 ms as the program sends them: a
// blinking dot then shows both of its halves, and a still one its one look.
export const LIT = 'rgb(239, 68, 68)'
export const DIM = 'rgba(239, 68, 68, 0.5)'
export const looksOver = (page, selector, running = null) =>
  page.evaluate(
    async ({ sel, running }) => {
      const seen = new Set()
      for (let i = 0; i < 10; i++) {
        if (running) window.__test.emit('recording://state', { ...running, elapsedMs: running.elapsedMs + i * 250 })
        await new Promise((resolve) => setTimeout(resolve, 250))
        const style = getComputedStyle(document.querySelector(sel))
        seen.add(`${style.backgroundColor} ${style.opacity}`)
      }
      return [...seen].sort()
    },
    { sel: selector, running },
  )

export const FLOATING_TESTS = [
  {
    name: 'panel bar, its menus and the height it asks for',
    viewport: { width: 700, height: 480 },
    async run(t) {
      const { page } = t
      await t.open('#/painel', PANEL_ANSWERS)
      await page.getByRole('button', { name: 'Gravar', exact: true }).waitFor()
      assert.equal(await css(page, 'body', 'backgroundColor'), 'rgba(0, 0, 0, 0)')
      assert.equal(await css(page, '[data-screen="painel"] > div', 'height'), '68px')
      assert.equal(await css(page, '[data-screen="painel"] > div', 'backgroundColor'), 'rgb(20, 22, 31)')
      assert.equal(await css(page, 'button:has-text("Gravar")', 'backgroundColor'), 'rgb(228, 0, 20)')
      await page.waitForFunction(() => window.__test.calls.some((c) => c.command === 'panel_set_height'))
      // The first layout, then again as the device and source lists arrive: the bar alone each time.
      await page.waitForTimeout(200)
      assert.deepEqual([...new Set(await heights(t))], [68])
      // With the boxes it draws, so the window shows and takes clicks only there.
      const first = (await t.calls()).find((c) => c.command === 'panel_set_height')
      assert.deepEqual(first.args.areas, [{ x: 0, y: 0, width: 700, height: 68, radius: 16 }])
      await t.shot('panel-bar.png')

      await page.getByRole('button', { name: 'O que gravar' }).click()
      await page.getByRole('menu', { name: 'O que gravar' }).waitFor()
      await page.waitForFunction(() =>
        window.__test.calls.some((c) => c.command === 'panel_set_height' && c.args.height > 68))
      const open = Math.max(...(await heights(t)))
      assert.ok(open > 68 + 100, `menu height ${open}`)
      const menuCall = (await t.calls()).filter((c) => c.command === 'panel_set_height').at(-1)
      assert.equal(menuCall.args.areas.length, 2)
      assert.ok(menuCall.args.areas[1].y >= 68 + 8, `menu box at ${menuCall.args.areas[1].y}`)
      await t.shot('panel-source-menu.png')
      await page.getByRole('menuitemradio', { name: /Janela: Planilha/ }).click()
      assert.match(await page.getByRole('button', { name: 'O que gravar' }).textContent(), /Planilha/)

      await page.getByRole('button', { name: 'Microfone' }).click()
      await t.shot('panel-mic-menu.png')
      // The grip's icon lets presses through to its drag region.
      assert.equal(await css(page, '[data-drag-region] svg', 'pointerEvents'), 'none')
    },
  },
  {
    name: 'panel camera menu with the fake camera, and the error line',
    viewport: { width: 700, height: 480 },
    async run(t) {
      const { page } = t
      await t.open('#/painel', { ...PANEL_ANSWERS, update_settings: { error: 'A largura da câmera deve ficar entre 200 e 900 pixels.' } })
      await page.getByRole('button', { name: 'Câmera' }).click()
      await page.getByRole('menuitemradio', { name: 'Sem câmera' }).waitFor()
      await page.locator('[role="menuitemradio"]').nth(1).waitFor()
      await t.shot('panel-camera-menu.png')
      await page.locator('[role="menuitemradio"]').first().click()
      await page.getByRole('alert').waitFor()
      assert.equal(await page.getByRole('alert').textContent(), 'A largura da câmera deve ficar entre 200 e 900 pixels.')
      await t.shot('panel-error.png')
    },
  },
  {
    name: 'control bar while recording and while paused',
    viewport: { width: 440, height: 56 },
    async run(t) {
      const { page } = t
      const recording = { ...IDLE, state: 'recording', elapsedMs: 754_000 }
      await t.open('#/controle', { recording_state: { value: recording } })
      await page.getByText('00:12:34').waitFor()
      assert.equal(await css(page, '[data-screen="controle"]', 'backgroundColor'), 'rgb(18, 21, 28)')
      assert.equal(await css(page, 'html', 'overflow'), 'hidden')
      // The dot blinks by turns with the seconds of the clock, with nothing animated frame by frame.
      assert.deepEqual(await looksOver(page, '[data-testid="control-dot"]', recording), [`${LIT} 1`, `${DIM} 1`])
      assert.equal(await page.evaluate(() => document.getAnimations().length), 0)
      await t.shot('control-bar-recording.png')
      await t.emit('recording://state', { ...IDLE, state: 'paused', elapsedMs: 754_000 })
      await page.getByRole('button', { name: 'Continuar' }).waitFor()
      assert.deepEqual(await looksOver(page, '[data-testid="control-dot"]'), [`${LIT} 1`])
      await t.shot('control-bar-paused.png')
    },
  },
  {
    name: 'camera bubble shows the fake camera mirrored',
    viewport: { width: 420, height: 280 },
    async run(t) {
      const { page } = t
      await t.open('#/camera', { camera_config: { value: { deviceId: '', mirror: true, width: 420 } }, camera_set_width: { value: null } })
      await page.waitForFunction(() => document.querySelector('video')?.readyState >= 2)
      assert.equal(await css(page, 'video', 'transform'), 'matrix(-1, 0, 0, 1, 0, 0)')
      assert.equal(await css(page, '[data-screen="camera"]', 'borderRadius'), '22px')
      await page.mouse.move(200, 140)
      await page.waitForTimeout(300)
      await t.shot('camera-bubble.png')
      await page.mouse.wheel(0, -100)
      await page.waitForFunction(() => window.__test.calls.some((c) => c.command === 'camera_set_width'))
      const widths = (await t.calls()).filter((c) => c.command === 'camera_set_width').map((c) => c.args.width)
      assert.deepEqual(widths, [460])
    },
  },
  {
    name: 'highlight overlay draws rings and the badge over a transparent page',
    viewport: { width: 960, height: 540 },
    async run(t) {
      const { page } = t
      await t.open('#/destaque', {})
      await page.locator('[data-screen="destaque"]').waitFor({ state: 'attached' })
      await page.waitForFunction(() => window.__test.listenerCount('highlight://key') === 1)
      assert.equal(await css(page, 'body', 'backgroundColor'), 'rgba(0, 0, 0, 0)')
      assert.equal(await css(page, '[data-screen="destaque"]', 'pointerEvents'), 'none')
      await t.emit('highlight://click', { x: 200, y: 150, button: 'left' })
      await t.emit('highlight://click', { x: 480, y: 150, button: 'right' })
      await t.emit('highlight://click', { x: 760, y: 150, button: 'middle' })
      await t.emit('highlight://key', 'Ctrl+Shift+S')
      await page.waitForTimeout(150)
      await t.shot('highlight-overlay.png')
      const badge = await page.locator('.vlk-key').boundingBox()
      assert.equal(Math.round(badge.y + badge.height), 540 - 64)
      await page.waitForFunction(() => document.querySelectorAll('.vlk-ring').length === 0)
    },
  },
]
