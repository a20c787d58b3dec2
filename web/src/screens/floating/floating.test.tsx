import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Settings } from '../../ipc/types'
import { IDLE_STATUS } from '../../ipc/types'
import { describeCameraError } from '../../lib/camera'
import { COUNTDOWN_KEY } from '../../lib/storage'
import { installBridge, settle, type FakeBridge } from '../../test/fakeBridge'
import { CameraScreen } from './CameraScreen'
import { ControlBarScreen } from './ControlBarScreen'
import { HighlightScreen } from './HighlightScreen'
import { PanelScreen } from './PanelScreen'

let bridge: FakeBridge
const savedMedia = Object.getOwnPropertyDescriptor(navigator, 'mediaDevices')

// A media-device interface whose getUserMedia answers by the constraints asked for.
function fakeCamera(getUserMedia: (c: MediaStreamConstraints) => Promise<unknown>, devices: unknown[] = []) {
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: { getUserMedia: vi.fn(getUserMedia), enumerateDevices: vi.fn(async () => devices) },
  })
  return navigator.mediaDevices as unknown as { getUserMedia: ReturnType<typeof vi.fn> }
}

function stream() {
  const track = { stop: vi.fn() }
  return { track, stream: { getTracks: () => [track] } }
}

function named(name: string) {
  const e = new Error(name)
  e.name = name
  return e
}

beforeEach(() => {
  bridge = installBridge()
})

afterEach(() => {
  vi.useRealTimers()
  if (savedMedia) Object.defineProperty(navigator, 'mediaDevices', savedMedia)
  else delete (navigator as unknown as Record<string, unknown>).mediaDevices
})

describe('camera errors', () => {
  it('reads by the error name, a plain text being the generic message', () => {
    expect(describeCameraError(named('NotAllowedError'))).toBe(
      'O sistema ou o app bloqueou o acesso à câmera. Confira se o seu usuário pode usar a câmera (grupo video) e se ela não está desligada nas configurações de privacidade da área de trabalho.',
    )
    expect(describeCameraError(named('SecurityError'))).toBe(describeCameraError(named('NotAllowedError')))
    expect(describeCameraError(named('OverconstrainedError'))).toBe(
      'Câmera não encontrada. Ela foi desconectada ou escolha outra.',
    )
    expect(describeCameraError(named('NotReadableError'))).toBe('A câmera está em uso por outro programa.')
    expect(describeCameraError('erro de banco de dados: x')).toBe('Não foi possível abrir a câmera.')
  })
})

describe('highlight overlay', () => {
  it('draws a ring per click in its button colour for 700 ms', async () => {
    vi.useFakeTimers()
    render(<HighlightScreen />)
    await settle()
    expect(document.documentElement.style.background).toBe('transparent')
    bridge.emit('highlight://click', { x: 300, y: 10, button: 'left' })
    bridge.emit('highlight://click', { x: 5.5, y: 6, button: 'right' })
    bridge.emit('highlight://click', { x: 1, y: 2, button: 'middle' })
    bridge.emit('highlight://click', { x: 1, y: 2, button: 'other' })
    const rings = [...document.querySelectorAll<HTMLElement>('.vlk-ring')]
    expect(rings.map((r) => [r.style.left, r.style.top, r.style.borderColor])).toEqual([
      ['300px', '10px', 'rgb(250, 204, 21)'],
      ['5.5px', '6px', 'rgb(56, 189, 248)'],
      ['1px', '2px', 'rgb(74, 222, 128)'],
      ['1px', '2px', ''],
    ])
    act(() => vi.advanceTimersByTime(699))
    expect(document.querySelectorAll('.vlk-ring')).toHaveLength(4)
    act(() => vi.advanceTimersByTime(1))
    expect(document.querySelectorAll('.vlk-ring')).toHaveLength(0)
  })

  it('keeps the badge up until 1600 ms after the last shortcut, a new element for each', async () => {
    vi.useFakeTimers()
    render(<HighlightScreen />)
    await settle()
    bridge.emit('highlight://key', 'Ctrl+C')
    const first = document.querySelector('.vlk-key')
    expect(first).toHaveTextContent('Ctrl+C')
    act(() => vi.advanceTimersByTime(1000))
    bridge.emit('highlight://key', 'Ctrl+V')
    const second = document.querySelector('.vlk-key')
    expect(second).toHaveTextContent('Ctrl+V')
    expect(second).not.toBe(first)
    act(() => vi.advanceTimersByTime(1599))
    expect(document.querySelector('.vlk-key')).not.toBeNull()
    act(() => vi.advanceTimersByTime(1))
    expect(document.querySelector('.vlk-key')).toBeNull()
  })

  it('lets go of its events when it goes away', async () => {
    const { unmount } = render(<HighlightScreen />)
    await settle()
    expect(bridge.listenerCount('highlight://click')).toBe(1)
    unmount()
    expect(bridge.listenerCount('highlight://click')).toBe(0)
    expect(bridge.listenerCount('highlight://key')).toBe(0)
  })
})

describe('control bar', () => {
  it('follows the recording status and calls the matching command', async () => {
    bridge
      .answer('recording_state', IDLE_STATUS)
      .answer('pause_recording', null)
      .answer('resume_recording', null)
      .answer('stop_recording', null)
    render(<ControlBarScreen />)
    await settle()
    const pause = screen.getByRole('button', { name: 'Pausar' })
    expect(pause.textContent).toBe(' Pausar')
    expect(pause).toBeDisabled()
    expect(screen.getByRole('button', { name: 'Finalizar' })).toBeDisabled()
    expect(screen.getByLabelText('Tempo de gravação')).toHaveTextContent('00:00:00')

    bridge.emit('recording://state', { ...IDLE_STATUS, state: 'recording', elapsedMs: 65_000 })
    expect(screen.getByLabelText('Tempo de gravação')).toHaveTextContent('00:01:05')
    // An odd second of the clock: the dot is in its dimmed half.
    expect(screen.getByTestId('control-dot')).toHaveClass('bg-accent-dim')
    fireEvent.click(screen.getByRole('button', { name: 'Pausar' }))
    fireEvent.click(screen.getByRole('button', { name: 'Finalizar' }))

    bridge.emit('recording://state', { ...IDLE_STATUS, state: 'paused', elapsedMs: 65_000 })
    expect(screen.getByTestId('control-dot')).toHaveClass('bg-accent')
    expect(screen.getByTestId('control-dot')).not.toHaveClass('bg-accent-dim')
    const resume = screen.getByRole('button', { name: 'Continuar' })
    expect(resume.textContent).toBe(' Continuar')
    fireEvent.click(resume)
    bridge.emit('recording://state', { ...IDLE_STATUS, state: 'finalizing' })
    expect(screen.getByRole('button', { name: 'Finalizar' })).toBeDisabled()
    expect(bridge.calls.map((c) => c.command).filter((c) => c !== 'recording_state')).toEqual([
      'pause_recording',
      'stop_recording',
      'resume_recording',
    ])
  })
})

describe('camera bubble', () => {
  it('shows the configured camera, falling back to the default one when it is gone', async () => {
    const shown = stream()
    const media = fakeCamera(async (c) => {
      const video = c.video as MediaTrackConstraints
      if (video.deviceId) throw named('NotFoundError')
      return shown.stream
    })
    bridge.answer('camera_config', { deviceId: 'cam-1', mirror: true, width: 420 })
    const { unmount } = render(<CameraScreen />)
    await settle()
    expect(media.getUserMedia.mock.calls.map((c) => c[0])).toEqual([
      { audio: false, video: { width: { ideal: 1280 }, height: { ideal: 720 }, deviceId: { exact: 'cam-1' } } },
      { audio: false, video: { width: { ideal: 1280 }, height: { ideal: 720 } } },
    ])
    expect(screen.queryByRole('alert')).toBeNull()
    const video = screen.getByLabelText('Imagem da câmera') as HTMLVideoElement
    expect(video.srcObject).toBe(shown.stream)
    expect(video.style.transform).toBe('scaleX(-1)')
    bridge.emit('camera://config', { deviceId: 'cam-1', mirror: false, width: 420 })
    expect(video.style.transform).toBe('')
    unmount()
    expect(shown.track.stop).toHaveBeenCalled()
  })

  it('says why the camera did not open', async () => {
    fakeCamera(async () => {
      throw named('NotReadableError')
    })
    bridge.answer('camera_config', { deviceId: '', mirror: true, width: 420 })
    render(<CameraScreen />)
    await settle()
    expect(screen.getByRole('alert')).toHaveTextContent('A câmera está em uso por outro programa.')
  })

  it('asks for limited widths from the shown one and never resizes itself', async () => {
    fakeCamera(async () => stream().stream)
    bridge
      .answer('camera_config', { deviceId: '', mirror: true, width: 880 })
      .answer('camera_set_width', null)
      .answer('camera_set_mirror', null)
      .answer('camera_hide', null)
    render(<CameraScreen />)
    await settle()
    fireEvent.click(screen.getByRole('button', { name: 'Aumentar a câmera' }))
    fireEvent.click(screen.getByRole('button', { name: 'Aumentar a câmera' }))
    fireEvent.wheel(screen.getByLabelText('Imagem da câmera'), { deltaY: 100 })
    bridge.emit('camera://config', { deviceId: '', mirror: true, width: 200 })
    fireEvent.wheel(screen.getByLabelText('Imagem da câmera'), { deltaY: 100 })
    fireEvent.click(screen.getByRole('button', { name: 'Diminuir a câmera' }))
    fireEvent.wheel(screen.getByLabelText('Imagem da câmera'), { deltaY: -1 })
    fireEvent.click(screen.getByRole('button', { name: 'Espelhar a imagem' }))
    fireEvent.click(screen.getByRole('button', { name: 'Fechar a câmera' }))
    expect(bridge.calls.filter((c) => c.command !== 'camera_config')).toEqual([
      { command: 'camera_set_width', args: { width: 900 } },
      { command: 'camera_set_width', args: { width: 900 } },
      { command: 'camera_set_width', args: { width: 840 } },
      { command: 'camera_set_width', args: { width: 200 } },
      { command: 'camera_set_width', args: { width: 200 } },
      { command: 'camera_set_width', args: { width: 240 } },
      { command: 'camera_set_mirror', args: { mirror: false } },
      { command: 'camera_hide', args: {} },
    ])
  })
})

const SETTINGS = {
  cameraId: '',
  recordMic: true,
  micDeviceId: '',
  defaultFps: 30,
  defaultCodec: 'h264',
  defaultQuality: 'high',
  captureCursor: true,
} as Settings

const SOURCES = {
  monitors: [
    { index: 0, name: 'A', x: 0, y: 0, width: 1920, height: 1080, scale: 1 },
    { index: 1, name: 'B', x: 1920, y: 0, width: 1280, height: 1024, scale: 1 },
  ],
  windows: [{ hwnd: '77', title: 'Planilha de custos' }],
}

function answerPanel(settings: Partial<Settings> = {}) {
  bridge
    .answer('get_settings', { ...SETTINGS, ...settings })
    .answer('list_audio_devices', { outputs: [], inputs: [{ id: 'usb', name: 'Microfone USB', isDefault: false }] })
    .answer('list_sources', SOURCES)
    .answer('camera_show', null)
    .answer('camera_hide', null)
    .answer('panel_set_height', null)
    .answer('panel_close', null)
    .answer('start_recording', null)
    .answer('update_settings', ({ patch }: { patch: Partial<Settings> }) => ({ ...SETTINGS, ...settings, ...patch }))
}

const recordButton = () => screen.getByRole('button', { name: /Gravar|Iniciando|…/ })

describe('recording panel', () => {
  it('loads at once and shows the camera bubble once when a camera is chosen', async () => {
    answerPanel({ cameraId: 'cam-1' })
    render(<PanelScreen />)
    await settle()
    expect(bridge.calls.slice(0, 3).map((c) => c.command).sort()).toEqual([
      'get_settings',
      'list_audio_devices',
      'list_sources',
    ])
    expect(bridge.callsOf('camera_show')).toHaveLength(1)
    expect(recordButton()).toBeEnabled()
    expect(screen.getByRole('button', { name: 'O que gravar' })).toHaveTextContent('Tela 1')
  })

  it('counts down, can be cancelled, and records what was chosen at the press', async () => {
    vi.useFakeTimers()
    localStorage.setItem(COUNTDOWN_KEY, '5')
    answerPanel()
    render(<PanelScreen />)
    await settle()
    fireEvent.click(screen.getByRole('button', { name: 'O que gravar' }))
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Janela: Planilha de custos' }))
    expect(screen.getByRole('button', { name: 'O que gravar' })).toHaveTextContent('Planilha de custos')

    fireEvent.click(recordButton())
    const shown = [recordButton().textContent]
    for (let i = 0; i < 2; i++) {
      await act(async () => vi.advanceTimersByTimeAsync(1000))
      shown.push(recordButton().textContent)
    }
    expect(shown).toEqual(['5…', '4…', '3…'])
    expect(recordButton()).toBeEnabled() // A press during the countdown cancels it.
    fireEvent.click(recordButton())
    await act(async () => vi.advanceTimersByTimeAsync(1000))
    expect(recordButton()).toHaveTextContent('Gravar')
    expect(bridge.callsOf('start_recording')).toHaveLength(0)

    // Again; a source chosen during the countdown is not what gets recorded.
    fireEvent.click(recordButton())
    fireEvent.click(screen.getByRole('button', { name: 'O que gravar' }))
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Tela inteira — 2 (1280x1024)' }))
    await act(async () => vi.advanceTimersByTimeAsync(5000))
    await settle()
    expect(bridge.callsOf('start_recording')).toEqual([
      {
        command: 'start_recording',
        args: { request: { source: { kind: 'window', hwnd: '77' }, fps: 30, codec: 'h264', quality: 'high', cursor: true } },
      },
    ])
    expect(bridge.callsOf('panel_close')).toEqual([{ command: 'panel_close', args: { keepCamera: true } }])
  })

  it('starts at once for a countdown it does not know, and keeps a failed start on screen', async () => {
    localStorage.setItem(COUNTDOWN_KEY, '7')
    answerPanel()
    bridge.fail('start_recording', 'Não há espaço livre no disco.')
    render(<PanelScreen />)
    await settle()
    fireEvent.click(recordButton())
    await settle()
    expect(bridge.callsOf('start_recording')).toHaveLength(1)
    expect(screen.getByRole('alert')).toHaveTextContent('Não há espaço livre no disco.')
    expect(bridge.callsOf('panel_close')).toHaveLength(0)
    expect(recordButton()).toHaveTextContent('Gravar')
  })

  it('without a camera says so in the camera menu and offers only "Sem câmera"', async () => {
    fakeCamera(async () => {
      throw named('NotFoundError')
    })
    answerPanel()
    render(<PanelScreen />)
    await settle()
    fireEvent.click(screen.getByRole('button', { name: 'Câmera' }))
    await settle()
    const menu = screen.getByRole('menu', { name: 'Câmeras' })
    expect(within(menu).getByRole('alert')).toHaveTextContent(
      'Câmera não encontrada. Ela foi desconectada ou escolha outra.',
    )
    expect(within(menu).getAllByRole('menuitemradio').map((i) => i.textContent)).toEqual(['Sem câmera'])
    expect(within(menu).getByRole('menuitemradio', { name: 'Sem câmera' })).toHaveAttribute('aria-checked', 'true')
  })

  it('lists the cameras once, saves the choice and shows the bubble', async () => {
    const media = fakeCamera(async () => stream().stream, [
      { kind: 'audioinput', deviceId: 'm', label: 'Mic' },
      { kind: 'videoinput', deviceId: 'cam-1', label: '' },
      { kind: 'videoinput', deviceId: 'cam-2', label: 'Webcam HD' },
    ])
    answerPanel()
    render(<PanelScreen />)
    await settle()
    fireEvent.click(screen.getByRole('button', { name: 'Câmera' }))
    expect(screen.getByText('Procurando câmeras…')).toBeInTheDocument()
    await settle()
    const items = within(screen.getByRole('menu')).getAllByRole('menuitemradio').map((i) => i.textContent)
    expect(items).toEqual(['Câmera 1', 'Webcam HD', 'Sem câmera'])
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Webcam HD' }))
    await settle()
    expect(bridge.callsOf('update_settings')).toEqual([{ command: 'update_settings', args: { patch: { cameraId: 'cam-2' } } }])
    // Once by the choice and once because the settings now name a camera; the native side keeps one bubble.
    expect(bridge.callsOf('camera_show')).toHaveLength(2)
    fireEvent.click(screen.getByRole('button', { name: 'Câmera' }))
    fireEvent.click(screen.getByRole('button', { name: 'Câmera' }))
    fireEvent.click(screen.getByRole('button', { name: 'Câmera' }))
    await settle()
    expect(media.getUserMedia).toHaveBeenCalledTimes(1)
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Sem câmera' }))
    await settle()
    expect(bridge.callsOf('camera_hide')).toHaveLength(1)
  })

  it('microphone choices save their patch and the close button leaves the camera out', async () => {
    answerPanel()
    render(<PanelScreen />)
    await settle()
    const choose = async (name: string) => {
      fireEvent.click(screen.getByRole('button', { name: 'Microfone' }))
      fireEvent.click(screen.getByRole('menuitemradio', { name }))
      await settle()
    }
    await choose('Microfone USB')
    await choose('Sem microfone')
    await choose('Padrão do sistema')
    expect(bridge.callsOf('update_settings').map((c) => c.args.patch)).toEqual([
      { recordMic: true, micDeviceId: 'usb' },
      { recordMic: false },
      { recordMic: true, micDeviceId: '' },
    ])
    fireEvent.click(screen.getByRole('button', { name: 'Fechar painel' }))
    expect(bridge.callsOf('panel_close')).toEqual([{ command: 'panel_close', args: { keepCamera: false } }])
  })

  it('shows a settings failure and keeps the record button off', async () => {
    answerPanel()
    bridge.fail('get_settings', 'erro de banco de dados: disco cheio')
    render(<PanelScreen />)
    await settle()
    expect(screen.getByRole('alert')).toHaveTextContent('erro de banco de dados: disco cheio')
    expect(recordButton()).toBeDisabled()
  })
})
