import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { OrphanSession, RecordingStatus, Settings, SettingsPatch } from '../../ipc/types'
import { COUNTDOWN_KEY } from '../../lib/storage'
import { deferred, installBridge, settle, type FakeBridge } from '../../test/fakeBridge'
import { DEFAULT_SETTINGS, encoder, settingsWith, statusWith } from '../../test/fixtures'
import { recordingItem } from '../../test/library'
import { RecordScreen } from './RecordScreen'

const SOURCES = {
  monitors: [
    { index: 0, name: 'DP-1', x: 0, y: 0, width: 1920, height: 1080, scale: 1 },
    { index: 1, name: 'HDMI-1', x: 1920, y: 0, width: 1280, height: 1024, scale: 1.25 },
  ],
  windows: [
    { hwnd: '4194311', title: 'Terminal <b>aqui</b>' },
    { hwnd: '5242887', title: 'Editor' },
  ],
}

const DEVICES = {
  outputs: [{ id: 'alsa_output.monitor', name: 'Alto-falantes', isDefault: true }],
  inputs: [{ id: 'alsa_input.usb', name: 'Microfone USB', isDefault: true }],
}

/** A bridge answering what the screen asks at opening; update_settings merges like the program. */
function recordBridge(settings: Settings = DEFAULT_SETTINGS, status: RecordingStatus = statusWith({})) {
  let stored = settings
  return installBridge()
    .answer('recording_state', status)
    .answer('get_encoders', [])
    .answer('list_orphan_sessions', [])
    .answer('list_audio_devices', DEVICES)
    .answer('get_settings', () => stored)
    .answer('list_sources', SOURCES)
    .answer('update_settings', ({ patch }) => {
      stored = { ...stored, ...(patch as SettingsPatch) }
      return stored
    })
    .answer('start_recording', null)
    .answer('pause_recording', null)
    .answer('resume_recording', null)
    .answer('stop_recording', null)
    .answer('reveal_last_recording', null)
    .answer('set_audio_gain', null)
    .answer('set_mic_muted', null)
}

async function open(bridge: FakeBridge) {
  const view = render(<RecordScreen />)
  await settle()
  return { bridge, ...view }
}

const button = (name: string) => screen.getByRole('button', { name })
const countdownList = () => screen.getByRole('combobox', { name: 'Contagem regressiva' })
const alertText = () => screen.queryByRole('alert')?.textContent ?? null
const startArgs = (bridge: FakeBridge) => bridge.callsOf('start_recording').map((c) => c.args)

afterEach(() => {
  vi.useRealTimers()
})

describe('RecordScreen opening', () => {
  it('asks for encoders, sessions, devices, settings and sources, and lays out the form', async () => {
    const { bridge } = await open(recordBridge())
    expect(bridge.calls.map((c) => c.command).sort()).toEqual(
      ['get_encoders', 'get_settings', 'list_audio_devices', 'list_orphan_sessions', 'list_sources', 'recording_state'].sort(),
    )
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Gravar tela')
    expect(screen.getByLabelText('Tempo de gravação')).toHaveTextContent('00:00:00')
    expect(screen.getByRole('radio', { name: 'Tela inteira' })).toBeChecked()
    const monitors = within(screen.getByRole('combobox', { name: 'Monitor' })).getAllByRole('option')
    expect(monitors.map((o) => o.textContent)).toEqual(['1 — DP-1 (1920x1080)', '2 — HDMI-1 (1280x1024)'])
    expect(screen.getByText('A pré-visualização aparece durante a gravação.')).toBeInTheDocument()
    expect(
      screen.getByText(
        'Abre uma barrinha flutuante, com a sua imagem da câmera, para gravar a tela com você aparecendo.',
      ),
    ).toBeInTheDocument()
    expect(screen.getByRole('group', { name: 'Qualidade do vídeo' })).toBeInTheDocument()
    expect(screen.getByRole('group', { name: 'Áudio' })).toBeInTheDocument()
    expect(within(countdownList()).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Sem contagem',
      '3 segundos',
      '5 segundos',
      '10 segundos',
    ])
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.queryByRole('region', { name: 'Gravações interrompidas' })).toBeNull()
  })

  it.each(['list_audio_devices', 'get_settings', 'list_sources'])('a failing %s shows its text', async (command) => {
    const bridge = recordBridge().fail(command, `Falhou: <${command}>`)
    await open(bridge)
    expect(alertText()).toBe(`Falhou: <${command}>`)
    expect(screen.getByRole('alert').querySelector(command)).toBeNull()
  })

  it('failing encoders and sessions are ignored; quality and audio wait for the settings', async () => {
    const settings = deferred<Settings>()
    const bridge = recordBridge()
      .fail('get_encoders', 'x')
      .fail('list_orphan_sessions', 'y')
      .answer('get_settings', () => settings.promise)
    await open(bridge)
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.queryByRole('group', { name: 'Qualidade do vídeo' })).toBeNull()
    expect(screen.queryByRole('group', { name: 'Áudio' })).toBeNull()
    settings.resolve(DEFAULT_SETTINGS)
    await settle()
    expect(screen.getByRole('group', { name: 'Qualidade do vídeo' })).toBeInTheDocument()
  })
})

describe('RecordScreen controls follow the state', () => {
  type Row = {
    state: RecordingStatus['state']
    start: boolean
    toggle: 'Pausar' | 'Continuar'
    toggleOn: boolean
    finish: boolean
    header: string[]
  }
  const ROWS: Row[] = [
    { state: 'idle', start: true, toggle: 'Pausar', toggleOn: false, finish: false, header: [] },
    { state: 'error', start: true, toggle: 'Pausar', toggleOn: false, finish: false, header: [] },
    { state: 'recording', start: false, toggle: 'Pausar', toggleOn: true, finish: true, header: ['REC'] },
    { state: 'paused', start: false, toggle: 'Continuar', toggleOn: true, finish: true, header: ['PAUSADO'] },
    { state: 'finalizing', start: false, toggle: 'Pausar', toggleOn: false, finish: false, header: ['Finalizando o arquivo…'] },
  ]

  it.each(ROWS)('$state', async (row) => {
    const bridge = recordBridge()
    await open(bridge)
    bridge.emit('recording://state', statusWith({ state: row.state, elapsedMs: 3_723_000, error: 'Falha na captura.' }))
    const startable = row.start
    expect(button('Iniciar gravação')).toHaveProperty('disabled', !startable)
    expect(button(row.toggle)).toHaveProperty('disabled', !row.toggleOn)
    expect(button('Finalizar')).toHaveProperty('disabled', !row.finish)
    expect(countdownList()).toHaveProperty('disabled', !startable)
    for (const group of ['O que gravar', 'Qualidade do vídeo'])
      expect(screen.getByRole('group', { name: group })).toHaveProperty('disabled', !startable)
    for (const name of ['Áudio do sistema', 'Microfone', 'Faixas separadas (sistema e microfone)', 'Redução de ruído do microfone'])
      expect(screen.getByRole('checkbox', { name })).toHaveProperty('disabled', !startable)
    expect(screen.getByRole('combobox', { name: 'Dispositivo de saída' })).toHaveProperty('disabled', !startable)
    expect(button('Painel com câmera e microfone')).toHaveProperty('disabled', !startable)
    // Always usable.
    for (const name of ['Volume do sistema', 'Volume do microfone']) expect(screen.getByRole('slider', { name })).toBeEnabled()
    expect(button('Silenciar microfone')).toBeEnabled()

    for (const text of ['REC', 'PAUSADO', 'Finalizando o arquivo…'])
      expect(screen.queryByText(text) !== null).toBe(row.header.includes(text))
    expect(screen.getByLabelText('Tempo de gravação')).toHaveTextContent('01:02:03')
    expect(alertText()).toBe(row.state === 'error' ? 'Falha na captura.' : null)
    if (row.state === 'finalizing')
      expect(screen.getByText('A pré-visualização aparece durante a gravação.')).toBeInTheDocument()
  })

  it('free space and warnings show when the status has them', async () => {
    const bridge = recordBridge()
    await open(bridge)
    expect(screen.queryByText(/Espaço livre/)).toBeNull()
    bridge.emit(
      'recording://state',
      statusWith({ state: 'recording', diskFreeMb: 1_536, warnings: ['Pouco espaço em disco.', 'Microfone <mudo>.'] }),
    )
    expect(screen.getByText('Espaço livre: 1,5 GB')).toBeInTheDocument()
    expect(screen.getAllByRole('status').map((p) => p.textContent)).toEqual(['Pouco espaço em disco.', 'Microfone <mudo>.'])
  })
})

describe('RecordScreen sending', () => {
  it('start sends the request of the moment and waits for the event; failures show and the next send clears them', async () => {
    const bridge = recordBridge()
    await open(bridge)
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Monitor' }), '2 — HDMI-1 (1280x1024)')
    bridge.fail('start_recording', 'A região passa dos limites do monitor (1280x1024).')
    await userEvent.click(button('Iniciar gravação'))
    expect(startArgs(bridge)).toEqual([
      { request: { source: { kind: 'monitor', index: 1 }, fps: 60, codec: 'h264', quality: 'medium', cursor: true } },
    ])
    await settle()
    expect(alertText()).toBe('A região passa dos limites do monitor (1280x1024).')
    // No state change on the page's own.
    expect(button('Iniciar gravação')).toBeEnabled()

    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    await userEvent.click(button('Pausar'))
    expect(alertText()).toBeNull()
    bridge.emit('recording://state', statusWith({ state: 'paused' }))
    await userEvent.click(button('Continuar'))
    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    await userEvent.click(button('Finalizar'))
    expect(bridge.calls.map((c) => c.command).filter((c) => c.endsWith('_recording'))).toEqual([
      'start_recording',
      'pause_recording',
      'resume_recording',
      'stop_recording',
    ])
  })

  it('window and region: checks first, nothing sent on a message', async () => {
    const bridge = recordBridge()
    await open(bridge)
    await userEvent.click(screen.getByRole('radio', { name: 'Janela' }))
    const windows = screen.getByRole('combobox', { name: 'Escolha a janela' })
    expect(within(windows).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Selecione…',
      'Terminal <b>aqui</b>',
      'Editor',
    ])
    await userEvent.click(button('Iniciar gravação'))
    expect(alertText()).toBe('Escolha uma janela para gravar.')
    await userEvent.selectOptions(windows, 'Editor')
    await userEvent.click(button('Iniciar gravação'))
    expect(alertText()).toBeNull()
    // The recording that began, and ended.
    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    bridge.emit('recording://state', statusWith({ state: 'idle' }))

    await userEvent.click(screen.getByRole('radio', { name: 'Região' }))
    expect(screen.getByRole('combobox', { name: 'Monitor' })).toBeInTheDocument()
    const width = screen.getByRole('textbox', { name: 'Largura' })
    expect(width).toHaveAttribute('inputmode', 'numeric')
    await userEvent.clear(width)
    await userEvent.type(width, '1279')
    await userEvent.click(button('Iniciar gravação'))
    expect(alertText()).toBe('Largura e altura da região devem ser números pares.')
    await userEvent.clear(width)
    await userEvent.type(width, ' 640 ')
    await userEvent.click(button('Iniciar gravação'))
    expect(startArgs(bridge).map((a) => (a.request as { source: unknown }).source)).toEqual([
      { kind: 'window', hwnd: '5242887' },
      { kind: 'region', monitor: 0, x: 0, y: 0, width: 640, height: 720 },
    ])
  })

  it('"Atualizar" replaces both lists; the source choice is not stored', async () => {
    const bridge = recordBridge()
    await open(bridge)
    await userEvent.click(screen.getByRole('radio', { name: 'Janela' }))
    bridge.answer('list_sources', { monitors: [SOURCES.monitors[0]], windows: [{ hwnd: '9', title: 'Navegador' }] })
    await userEvent.click(button('Atualizar'))
    await settle()
    const windows = screen.getByRole('combobox', { name: 'Escolha a janela' })
    expect(within(windows).getAllByRole('option').map((o) => o.textContent)).toEqual(['Selecione…', 'Navegador'])
    expect(bridge.callsOf('list_sources')).toHaveLength(2)
    expect(bridge.callsOf('update_settings')).toHaveLength(0)
  })

  it('"Painel com câmera e microfone" opens the panel; its failure shows', async () => {
    const bridge = recordBridge().fail('panel_open', 'painel indisponível')
    await open(bridge)
    await userEvent.click(button('Painel com câmera e microfone'))
    await settle()
    expect(bridge.callsOf('panel_open')).toHaveLength(1)
    expect(alertText()).toBe('painel indisponível')
  })

  it('shows its own error over the alert, and the alert over the status error', async () => {
    const bridge = recordBridge().fail('start_recording', 'Já existe uma gravação em andamento.')
    await open(bridge)
    bridge.emit('recording://state', statusWith({ state: 'error', error: 'Falha na captura.' }))
    expect(alertText()).toBe('Falha na captura.')
    bridge.emit('recording://error', 'Não foi possível registrar o atalho de F9.')
    expect(alertText()).toBe('Não foi possível registrar o atalho de F9.')
    await userEvent.click(button('Iniciar gravação'))
    await settle()
    expect(alertText()).toBe('Já existe uma gravação em andamento.')
    // A settings change keeps an earlier error.
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'FPS' }), '30')
    await settle()
    expect(alertText()).toBe('Já existe uma gravação em andamento.')
  })

  it('after a recording: the saved path, "Mostrar na pasta" and the last video', async () => {
    const bridge = recordBridge()
    await open(bridge)
    bridge.emit('recording://state', statusWith({ lastOutput: '/home/ana/Vídeos/Velkar/Aula 1.mp4' }))
    expect(screen.getByText('Salvo em /home/ana/Vídeos/Velkar/Aula 1.mp4')).toHaveClass('text-muted')
    const video = screen.getByLabelText('Última gravação')
    expect(video.tagName).toBe('VIDEO')
    expect(video).toHaveAttribute('src', 'vlk-media://localhost/v%2FAula%201.mp4')
    expect(video).toHaveAttribute('preload', 'metadata')
    expect(screen.queryByText('A pré-visualização aparece durante a gravação.')).toBeNull()
    bridge.fail('reveal_last_recording', 'Ainda não há gravação para mostrar.')
    await userEvent.click(button('Mostrar na pasta'))
    await settle()
    expect(alertText()).toBe('Ainda não há gravação para mostrar.')

    bridge.answer('list_recordings', [recordingItem('Aula 1.mp4')])
    fireEvent.error(video)
    await settle()
    expect(screen.getByText('Este formato não toca aqui.')).toBeInTheDocument()
    bridge.fail('open_recording', 'Gravação não encontrada.')
    await userEvent.click(button('Abrir no player do sistema'))
    await settle()
    expect(bridge.callsOf('open_recording').map((c) => c.args)).toEqual([{ name: 'Aula 1.mp4' }])
    // The screen's line keeps its own answer; the player's failure shows under its button.
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([
      'Gravação não encontrada.',
      'Ainda não há gravação para mostrar.',
    ])

    // A new recording gets a new player.
    bridge.emit('recording://state', statusWith({ lastOutput: '/home/ana/Vídeos/Velkar/Aula 2.avi' }))
    expect(screen.queryByText('Este formato não toca aqui.')).toBeNull()
    expect(screen.getByLabelText('Última gravação')).toHaveAttribute('src', 'vlk-media://localhost/v%2FAula%202.avi')
    // A file that has left the recordings folder says so, with no button that could not open it either.
    bridge.answer('list_recordings', [recordingItem('Aula 1.mp4')])
    fireEvent.error(screen.getByLabelText('Última gravação'))
    await settle()
    expect(screen.getByText('Esta gravação não está mais na pasta das gravações.')).toBeInTheDocument()
    expect(screen.queryByText('Este formato não toca aqui.')).toBeNull()
    expect(screen.queryByRole('button', { name: 'Abrir no player do sistema' })).toBeNull()
    // While recording there is no last video and no saved line.
    bridge.emit('recording://state', statusWith({ state: 'recording', lastOutput: '/home/ana/Vídeos/Velkar/Aula 2.avi' }))
    expect(screen.queryByLabelText('Última gravação')).toBeNull()
    expect(screen.queryByText(/^Salvo em/)).toBeNull()
  })

  it('a start says so at once and locks the controls until the state follows or the start is refused', async () => {
    const bridge = recordBridge()
    await open(bridge)
    const header = () => screen.queryByText('Iniciando a gravação…')
    let answer = deferred<null>()
    bridge.answer('start_recording', () => answer.promise)
    await userEvent.click(button('Iniciar gravação'))
    expect(header()).toBeInTheDocument()
    expect(button('Iniciar gravação')).toBeDisabled()
    expect(screen.getByRole('combobox', { name: 'Contagem regressiva' })).toBeDisabled()
    expect(button('Painel com câmera e microfone')).toBeDisabled()
    expect(screen.getByRole('radio', { name: 'Janela' })).toBeDisabled()
    await act(async () => answer.resolve(null))
    expect(header()).toBeInTheDocument()
    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    expect(header()).toBeNull()
    expect(screen.getByText('REC')).toBeInTheDocument()
    bridge.emit('recording://state', statusWith({ state: 'idle' }))
    expect(button('Iniciar gravação')).toBeEnabled()

    answer = deferred<null>()
    await userEvent.click(button('Iniciar gravação'))
    expect(header()).toBeInTheDocument()
    await act(async () => answer.reject('A região passa dos limites do monitor (1920x1080).'))
    expect(header()).toBeNull()
    expect(button('Iniciar gravação')).toBeEnabled()
    expect(alertText()).toBe('A região passa dos limites do monitor (1920x1080).')
  })

  it('brings each answer into sight when it comes, the alert with the focus, but not what the screen opens with', async () => {
    const scroll = vi.fn()
    Element.prototype.scrollIntoView = scroll
    const bridge = recordBridge(DEFAULT_SETTINGS, statusWith({ lastOutput: '/v/Antiga.mp4', warnings: ['Aviso antigo.'] }))
    bridge.fail('list_audio_devices', 'Não foi possível listar dispositivos de áudio.')
    await open(bridge)
    expect(alertText()).toBe('Não foi possível listar dispositivos de áudio.')
    expect(scroll).not.toHaveBeenCalled()

    bridge.fail('start_recording', 'Largura e altura da região devem ser números pares.')
    await userEvent.click(button('Iniciar gravação'))
    await settle()
    const alert = screen.getByRole('alert')
    expect(scroll.mock.contexts.at(-1)).toBe(alert)
    expect(alert).toHaveFocus()
    // The same refusal again is shown again.
    scroll.mockClear()
    await userEvent.click(button('Iniciar gravação'))
    await settle()
    expect(scroll.mock.contexts.at(-1)).toBe(screen.getByRole('alert'))

    scroll.mockClear()
    bridge.emit('recording://state', statusWith({ state: 'recording', warnings: ['A barrinha de controle está sobre a área gravada.'] }))
    expect(scroll.mock.contexts.at(-1)).toContainElement(screen.getByText('A barrinha de controle está sobre a área gravada.'))
    scroll.mockClear()
    bridge.emit('recording://state', statusWith({ state: 'idle', lastOutput: '/v/Nova.mp4' }))
    expect(scroll.mock.contexts.at(-1)).toContainElement(screen.getByText('Salvo em /v/Nova.mp4'))
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView
  })
})

describe('RecordScreen countdown', () => {
  it('counts 3, 2, 1 a second apart, then sends the request taken at the press', async () => {
    vi.useFakeTimers()
    localStorage.setItem(COUNTDOWN_KEY, '3')
    const bridge = recordBridge()
    await open(bridge)
    expect(countdownList()).toHaveValue('3')
    fireEvent.click(button('Iniciar gravação'))
    const timer = screen.getByRole('timer', { name: 'Contagem regressiva' })
    expect(timer).toHaveTextContent('3')
    expect(screen.getByText('A gravação começa quando chegar a zero.')).toBeInTheDocument()
    expect(button('Iniciar gravação')).toBeDisabled()
    expect(countdownList()).toBeDisabled()
    // Changing the source now does not change what is recorded.
    fireEvent.click(screen.getByRole('radio', { name: 'Região' }))
    await act(() => vi.advanceTimersByTimeAsync(1_000))
    expect(timer).toHaveTextContent('2')
    await act(() => vi.advanceTimersByTimeAsync(1_000))
    expect(timer).toHaveTextContent('1')
    expect(startArgs(bridge)).toEqual([])
    await act(() => vi.advanceTimersByTimeAsync(1_000))
    expect(startArgs(bridge)).toEqual([
      { request: { source: { kind: 'monitor', index: 0 }, fps: 60, codec: 'h264', quality: 'medium', cursor: true } },
    ])
    expect(screen.queryByRole('timer')).toBeNull()
    expect(screen.queryByRole('button', { name: 'Cancelar contagem' })).toBeNull()
  })

  it('a second start soon after a first keeps its own wait: the first start\'s grace does not end it', async () => {
    vi.useFakeTimers()
    const bridge = recordBridge()
    await open(bridge)
    const header = () => screen.queryByText('Iniciando a gravação…')
    fireEvent.click(button('Iniciar gravação'))
    await act(() => vi.advanceTimersByTimeAsync(10))
    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    bridge.emit('recording://state', statusWith({ state: 'idle', lastOutput: '/v/Curta.mp4' }))
    await act(() => vi.advanceTimersByTimeAsync(1_000))
    let answer = deferred<null>()
    bridge.answer('start_recording', () => answer.promise)
    fireEvent.click(button('Iniciar gravação'))
    await act(() => vi.advanceTimersByTimeAsync(1_500))
    expect(header()).toBeInTheDocument()
    expect(button('Iniciar gravação')).toBeDisabled()
    await act(async () => answer.resolve(null))
    await act(() => vi.advanceTimersByTimeAsync(2_000))
    expect(header()).toBeNull()
  })

  it('"Cancelar contagem" at 2 and leaving the screen send nothing', async () => {
    vi.useFakeTimers()
    const bridge = recordBridge()
    await open(bridge)
    fireEvent.change(countdownList(), { target: { value: '3' } })
    expect(localStorage.getItem(COUNTDOWN_KEY)).toBe('3')
    fireEvent.click(button('Iniciar gravação'))
    await act(() => vi.advanceTimersByTimeAsync(1_000))
    fireEvent.click(button('Cancelar contagem'))
    await act(() => vi.advanceTimersByTimeAsync(5_000))
    expect(startArgs(bridge)).toEqual([])
    expect(button('Iniciar gravação')).toBeEnabled()

    fireEvent.click(button('Iniciar gravação'))
    screen.getByRole('timer')
    cleanup()
    await act(() => vi.advanceTimersByTimeAsync(5_000))
    expect(startArgs(bridge)).toEqual([])
  })

  it('a countdown start clears the error and the alert; a message stops it before it begins', async () => {
    vi.useFakeTimers()
    localStorage.setItem(COUNTDOWN_KEY, '5')
    const bridge = recordBridge()
    await open(bridge)
    bridge.emit('recording://error', 'Falha ao finalizar.')
    fireEvent.click(screen.getByRole('radio', { name: 'Janela' }))
    fireEvent.click(button('Iniciar gravação'))
    expect(alertText()).toBe('Escolha uma janela para gravar.')
    expect(screen.queryByRole('timer')).toBeNull()
    fireEvent.click(screen.getByRole('radio', { name: 'Tela inteira' }))
    fireEvent.click(button('Iniciar gravação'))
    expect(alertText()).toBeNull()
    expect(screen.getByRole('timer')).toHaveTextContent('5')
  })

  it.each([
    ['7', 'Sem contagem'],
    ['abc', 'Sem contagem'],
    ['10', '10 segundos'],
  ])('stored %j opens with "%s"', async (stored, shown) => {
    localStorage.setItem(COUNTDOWN_KEY, stored)
    await open(recordBridge())
    const list = countdownList() as HTMLSelectElement
    expect(list.selectedOptions[0].textContent).toBe(shown)
  })
})

describe('RecordScreen settings fields', () => {
  it('each change sends one key; the answer replaces the record; a refusal keeps the stored value', async () => {
    const bridge = recordBridge()
    await open(bridge)
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'FPS' }), '30')
    await settle()
    expect(bridge.callsOf('update_settings').map((c) => c.args)).toEqual([{ patch: { defaultFps: 30 } }])
    expect(screen.getByRole('combobox', { name: 'FPS' })).toHaveValue('30')

    bridge.fail('update_settings', 'O formato AVI só aceita o codec H.264.')
    await userEvent.click(screen.getByRole('checkbox', { name: 'Redução de ruído do microfone' }))
    await settle()
    expect(bridge.callsOf('update_settings').at(-1)!.args).toEqual({ patch: { noiseReduction: true } })
    expect(alertText()).toBe('O formato AVI só aceita o codec H.264.')
    expect(screen.getByRole('checkbox', { name: 'Redução de ruído do microfone' })).not.toBeChecked()
  })

  it.each([
    ['Resolução', '1080p', { resolution: '1080p' }],
    ['Codec', 'h265', { defaultCodec: 'h265' }],
    ['Formato do arquivo', 'avi', { container: 'avi' }],
    ['Qualidade', 'high', { defaultQuality: 'high' }],
    ['Dispositivo de saída', 'alsa_output.monitor', { systemDeviceId: 'alsa_output.monitor' }],
    ['Dispositivo de entrada', 'alsa_input.usb', { micDeviceId: 'alsa_input.usb' }],
  ])('"%s" sends its key', async (label, value, patch) => {
    const bridge = recordBridge()
    await open(bridge)
    await userEvent.selectOptions(screen.getByRole('combobox', { name: label }), value)
    expect(bridge.callsOf('update_settings').map((c) => c.args)).toEqual([{ patch }])
  })

  it('codec and container rule each other out; 4K needs a working encoder of the codec', async () => {
    const bridge = recordBridge(settingsWith({ container: 'avi' })).answer('get_encoders', [
      encoder('h264_nvenc', { supports4k: false }),
      encoder('hevc_nvenc', { supports4k: true }),
      encoder('h264_qsv', { supports4k: true, works: false }),
    ])
    await open(bridge)
    const option = (list: string, text: string) =>
      within(screen.getByRole('combobox', { name: list })).getByRole('option', { name: text })
    expect(option('Codec', 'H.265')).toBeDisabled()
    expect(option('Formato do arquivo', 'AVI')).toBeEnabled()
    expect(option('Resolução', '4K (2160p) — indisponível neste computador')).toBeDisabled()

    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Formato do arquivo' }), 'mp4')
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Codec' }), 'h265')
    await settle()
    expect(option('Formato do arquivo', 'AVI')).toBeDisabled()
    expect(option('Resolução', '4K (2160p)')).toBeEnabled()
  })

  it('the bitrate is typed digit by digit and sent when the field is left; a refusal shows the stored value', async () => {
    const bridge = recordBridge(settingsWith({ defaultQuality: 'custom', customBitrateKbps: 8000 }))
    await open(bridge)
    const field = screen.getByRole('spinbutton', { name: 'Bitrate (kbps)' })
    expect(field).toHaveValue(8000)
    bridge.fail('update_settings', 'O bitrate personalizado deve ficar entre 500 e 100000 kbps.')
    await userEvent.clear(field)
    await userEvent.type(field, '50')
    expect(field).toHaveValue(50)
    expect(bridge.callsOf('update_settings')).toHaveLength(0)
    await userEvent.tab()
    await settle()
    expect(bridge.callsOf('update_settings').map((c) => c.args)).toEqual([{ patch: { customBitrateKbps: 50 } }])
    expect(alertText()).toBe('O bitrate personalizado deve ficar entre 500 e 100000 kbps.')
    expect(field).toHaveValue(8000)

    bridge.answer('update_settings', ({ patch }) => settingsWith({ defaultQuality: 'custom', ...(patch as SettingsPatch) }))
    await userEvent.clear(field)
    await userEvent.type(field, '12000{Enter}')
    await settle()
    expect(bridge.callsOf('update_settings').at(-1)!.args).toEqual({ patch: { customBitrateKbps: 12000 } })
    expect(field).toHaveValue(12000)
    // Leaving without a change sends nothing more.
    await userEvent.tab()
    expect(bridge.callsOf('update_settings')).toHaveLength(2)
  })

  it('a slider sets the gain at every step and stores the value once, on release', async () => {
    const bridge = recordBridge()
    await open(bridge)
    const slider = screen.getByRole('slider', { name: 'Volume do sistema' })
    for (const value of ['110', '130', '150']) fireEvent.change(slider, { target: { value } })
    expect(screen.getByText('Volume do sistema (150%)')).toBeInTheDocument()
    expect(bridge.callsOf('set_audio_gain').map((c) => c.args)).toEqual([
      { track: 'system', percent: 110 },
      { track: 'system', percent: 130 },
      { track: 'system', percent: 150 },
    ])
    expect(bridge.callsOf('update_settings')).toHaveLength(0)
    fireEvent.pointerUp(slider)
    expect(bridge.callsOf('update_settings').map((c) => c.args)).toEqual([{ patch: { systemVolume: 150 } }])

    bridge.fail('set_audio_gain', 'Faixa de áudio inválida.')
    const mic = screen.getByRole('slider', { name: 'Volume do microfone' })
    fireEvent.change(mic, { target: { value: '40' } })
    fireEvent.keyUp(mic, { key: 'ArrowLeft' })
    await settle()
    expect(alertText()).toBe('Faixa de áudio inválida.')
    expect(bridge.callsOf('update_settings').at(-1)!.args).toEqual({ patch: { micVolume: 40 } })
    expect(screen.getByText('Volume do microfone (40%)')).toBeInTheDocument()
  })

  it('mute flips at once and stays flipped when the command fails', async () => {
    const bridge = recordBridge()
    await open(bridge)
    await userEvent.click(button('Silenciar microfone'))
    expect(button('Reativar microfone')).toHaveAttribute('aria-pressed', 'true')
    bridge.fail('set_mic_muted', 'estado interno bloqueado')
    await userEvent.click(button('Reativar microfone'))
    await settle()
    expect(button('Silenciar microfone')).toHaveAttribute('aria-pressed', 'false')
    expect(alertText()).toBe('estado interno bloqueado')
    expect(bridge.callsOf('set_mic_muted').map((c) => c.args)).toEqual([{ muted: true }, { muted: false }])
  })
})

describe('RecordScreen live preview and levels', () => {
  const images = () => screen.queryAllByAltText('Pré-visualização da gravação') as HTMLImageElement[]
  /** The image asked for last: its load or failure is what moves the preview on. */
  const preview = () => images().at(-1)!
  const counterOf = (img: HTMLImageElement) => new URL(img.src).searchParams.get('t')
  /** The counters of the images a user sees. */
  const seen = () => images().filter((img) => !img.hidden).map(counterOf)

  /** A recording whose first two preview images (0 and 1) have loaded, on fake timers. */
  const recordingWithTwoImages = async () => {
    vi.useFakeTimers()
    const bridge = recordBridge()
    await open(bridge)
    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    fireEvent.load(preview())
    await act(() => vi.advanceTimersByTimeAsync(330))
    fireEvent.load(preview())
    expect(counterOf(preview())).toBe('1')
    return bridge
  }

  it('loads one image at a time, every 330 ms while recording, and stands while paused', async () => {
    vi.useFakeTimers()
    const bridge = recordBridge()
    await open(bridge)
    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    expect(preview().src).toBe('vlk-preview://localhost/latest?t=0')
    expect(preview()).not.toBeVisible()
    expect(screen.getByText('Aguardando imagem…')).toBeInTheDocument()
    // The first image has not answered: no second request.
    await act(() => vi.advanceTimersByTimeAsync(1_000))
    expect(counterOf(preview())).toBe('0')
    // The engine has no image yet (204): the next one is asked for at once, as it is due.
    fireEvent.error(preview())
    expect(counterOf(preview())).toBe('1')
    fireEvent.load(preview())
    expect(preview()).toBeVisible()
    expect(screen.queryByText('Aguardando imagem…')).toBeNull()
    const first = preview()
    await act(() => vi.advanceTimersByTimeAsync(330))
    expect(counterOf(preview())).toBe('2')
    // The next image loads unseen; the one before stays on screen, in the element it loaded in (a new one
    // would ask for it again), until the next has loaded, then gives way to it.
    expect(seen()).toEqual(['1'])
    expect(images()[0]).toBe(first)
    const next = preview()
    fireEvent.load(next)
    expect(seen()).toEqual(['2'])
    expect(images()).toEqual([next])
    await act(() => vi.advanceTimersByTimeAsync(330))
    expect(counterOf(preview())).toBe('3')
    fireEvent.load(preview())

    bridge.emit('recording://state', statusWith({ state: 'paused' }))
    await act(() => vi.advanceTimersByTimeAsync(3_000))
    expect(counterOf(preview())).toBe('3')
    expect(preview()).toBeVisible()

    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    await act(() => vi.advanceTimersByTimeAsync(330))
    expect(seen()).toEqual(['3'])
    // A failing image takes the one before with it and brings the waiting text back.
    fireEvent.error(preview())
    expect(seen()).toEqual([])
    expect(screen.getByText('Aguardando imagem…')).toBeInTheDocument()

    await act(() => vi.advanceTimersByTimeAsync(330))
    expect(counterOf(preview())).toBe('5')
  })

  it('the next recording starts from a fresh address, hidden until its first image, and keeps refreshing', async () => {
    const bridge = await recordingWithTwoImages()
    bridge.emit('recording://state', statusWith({ state: 'finalizing' }))
    bridge.emit('recording://state', statusWith({ state: 'idle' }))
    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    expect(counterOf(preview())).toBe('2')
    expect(preview()).not.toBeVisible()
    fireEvent.load(preview())
    expect(preview()).toBeVisible()
    for (const next of ['3', '4']) {
      await act(() => vi.advanceTimersByTimeAsync(330))
      expect(counterOf(preview())).toBe(next)
      fireEvent.load(preview())
    }
  })

  it('a new image, new levels or a tick of the clock change only what shows them, not the form around them', async () => {
    vi.useFakeTimers()
    const bridge = recordBridge()
    await open(bridge)
    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    fireEvent.load(preview())
    await settle()
    const touched = new Set<Element>()
    const observer = new MutationObserver((records) => {
      for (const r of records) touched.add(r.target instanceof Element ? r.target : r.target.parentElement!)
    })
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true })
    for (const [i, peak] of [0.5, 0.1, 0.7].entries()) {
      await act(() => vi.advanceTimersByTimeAsync(330))
      fireEvent.load(preview())
      bridge.emit('audio://levels', { system: { peak, rms: 0.2 }, mic: { peak, rms: 0.05 } })
      bridge.emit('recording://state', statusWith({ state: 'recording', elapsedMs: (i + 1) * 1000 }))
    }
    await settle()
    expect(screen.getByLabelText('Tempo de gravação')).toHaveTextContent('00:00:03')
    observer.takeRecords()
    observer.disconnect()
    const clock = screen.getByLabelText('Tempo de gravação')
    // The REC dot blinks with the clock's seconds.
    const dot = screen.getByTestId('header-dot')
    // The pane itself, as its images take turns.
    const pane = preview().parentElement
    const isPreview = (e: Element) => e === pane || e.matches('img[alt="Pré-visualização da gravação"]')
    const outside = [...touched].filter((e) => !isPreview(e) && e !== clock && e !== dot && !e.closest('[role=meter]'))
    expect(outside.map((e) => e.outerHTML.slice(0, 80))).toEqual([])
    expect(counterOf(preview())).toBe('3')
  })

  it('listens to levels only while recording and shows them as meters; 0 otherwise', async () => {
    const bridge = recordBridge()
    await open(bridge)
    const meter = (name: string) => screen.getByRole('meter', { name })
    expect(bridge.listenerCount('audio://levels')).toBe(0)
    expect(meter('Nível do sistema')).toHaveAttribute('aria-valuenow', '0')
    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    await settle()
    expect(bridge.listenerCount('audio://levels')).toBe(1)
    bridge.emit('audio://levels', { system: { peak: 0.5, rms: 0.2 }, mic: { peak: 0.1, rms: 0.05 } })
    expect(meter('Nível do sistema')).toHaveAttribute('aria-valuenow', '90')
    expect(meter('Nível do microfone')).toHaveAttribute('aria-valuenow', '67')
    expect(meter('Nível do sistema')).toHaveAttribute('aria-valuemax', '100')
    bridge.emit('recording://state', statusWith({ state: 'paused' }))
    expect(bridge.listenerCount('audio://levels')).toBe(0)
    expect(bridge.unlistens).toContain('audio://levels')
    expect(meter('Nível do sistema')).toHaveAttribute('aria-valuenow', '0')
    expect(meter('Nível do microfone')).toHaveAttribute('aria-valuenow', '0')
  })

  describe('while nobody can see them', () => {
    // What the window's view holds, as the page's IntersectionObserver would report it.
    const observed = new Map<Element, IntersectionObserverCallback>()
    let visibility: DocumentVisibilityState = 'visible'
    const setInView = (target: Element, isIntersecting: boolean) =>
      act(() =>
        observed.get(target)!([{ target, isIntersecting } as IntersectionObserverEntry], {} as IntersectionObserver),
      )
    const setVisibility = (next: DocumentVisibilityState) =>
      act(() => {
        visibility = next
        document.dispatchEvent(new Event('visibilitychange'))
      })
    const install = () => {
      observed.clear()
      visibility = 'visible'
      vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility)
      vi.stubGlobal(
        'IntersectionObserver',
        class {
          constructor(private readonly callback: IntersectionObserverCallback) {}
          observe(target: Element) {
            observed.set(target, this.callback)
          }
          unobserve(target: Element) {
            observed.delete(target)
          }
          disconnect() {}
        },
      )
    }
    afterEach(() => {
      vi.unstubAllGlobals()
      vi.restoreAllMocks()
    })

    it('levels come only while a meter is in view and the window is shown', async () => {
      install()
      const bridge = recordBridge()
      await open(bridge)
      const meters = screen.getAllByRole('meter')
      bridge.emit('recording://state', statusWith({ state: 'recording' }))
      await settle()
      // Below the fold: no subscription, however long the recording runs.
      expect(bridge.listenerCount('audio://levels')).toBe(0)
      setInView(meters[1], true)
      await settle()
      expect(bridge.listenerCount('audio://levels')).toBe(1)
      bridge.emit('audio://levels', { system: { peak: 0.5, rms: 0.2 }, mic: { peak: 0.1, rms: 0.05 } })
      expect(meters[0]).toHaveAttribute('aria-valuenow', '90')
      setVisibility('hidden')
      await settle()
      expect(bridge.listenerCount('audio://levels')).toBe(0)
      expect(meters[0]).toHaveAttribute('aria-valuenow', '0')
      setVisibility('visible')
      await settle()
      expect(bridge.listenerCount('audio://levels')).toBe(1)
      setInView(meters[1], false)
      await settle()
      expect(bridge.listenerCount('audio://levels')).toBe(0)
    })

    it('no preview image is asked for while the window is hidden, and the refresh goes on when it is back', async () => {
      install()
      await recordingWithTwoImages()
      setVisibility('hidden')
      await act(() => vi.advanceTimersByTimeAsync(3_000))
      expect(counterOf(preview())).toBe('1')
      setVisibility('visible')
      await act(() => vi.advanceTimersByTimeAsync(330))
      expect(counterOf(preview())).toBe('2')
    })
  })

  it('a levels subscription confirmed after the recording ended is undone at once', async () => {
    const bridge = recordBridge()
    await open(bridge)
    bridge.holdListens = true
    bridge.emit('recording://state', statusWith({ state: 'recording' }))
    bridge.emit('recording://state', statusWith({ state: 'finalizing' }))
    bridge.releaseListens()
    await settle()
    expect(bridge.listenerCount('audio://levels')).toBe(0)
    expect(bridge.unlistens).toEqual(['audio://levels'])
  })
})

describe('RecordScreen interrupted sessions', () => {
  const session = (id: string, over: Partial<OrphanSession> = {}): OrphanSession => ({
    id,
    segments: 1,
    sizeMb: 12,
    created: '2025-03-05 14:07:00',
    outputName: `${id}.mp4`,
    ...over,
  })

  it('one session: singular heading and "trecho"; two: the count and "trechos"', async () => {
    const bridge = recordBridge().answer('list_orphan_sessions', [session('a')])
    await open(bridge)
    const block = screen.getByRole('region', { name: 'Gravações interrompidas' })
    expect(within(block).getByText('Foi encontrada uma gravação interrompida.')).toBeInTheDocument()
    expect(within(block).getByText('a.mp4 — 12 MB, 1 trecho (iniciada em 2025-03-05 14:07:00)')).toBeInTheDocument()
    cleanup()

    bridge.answer('list_orphan_sessions', [session('a', { segments: 3 }), session('b', { created: '', sizeMb: 0 })])
    await open(bridge)
    const again = screen.getByRole('region', { name: 'Gravações interrompidas' })
    expect(within(again).getByText('Foram encontradas 2 gravações interrompidas.')).toBeInTheDocument()
    expect(within(again).getByText('a.mp4 — 12 MB, 3 trechos (iniciada em 2025-03-05 14:07:00)')).toBeInTheDocument()
    expect(within(again).getByText('b.mp4 — 0 MB, 1 trecho')).toBeInTheDocument()
  })

  it('recovering disables every row, shows the path and reloads; a failed reload keeps the list', async () => {
    const recovered = deferred<string>()
    const bridge = recordBridge()
      .answer('list_orphan_sessions', [session('a'), session('b')])
      .answer('recover_session', () => recovered.promise)
    await open(bridge)
    bridge.emit('recording://error', 'antigo')
    await userEvent.click(within(screen.getByRole('region')).getAllByRole('button', { name: 'Recuperar' })[1])
    expect(bridge.callsOf('recover_session').map((c) => c.args)).toEqual([{ id: 'b' }])
    const buttons = within(screen.getByRole('region')).getAllByRole('button')
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true)

    bridge.answer('list_orphan_sessions', [session('a')])
    recovered.resolve('/home/ana/Vídeos/Velkar/b_recuperada.mp4')
    await settle()
    expect(screen.getByText('Gravação recuperada: /home/ana/Vídeos/Velkar/b_recuperada.mp4')).toHaveAttribute('role', 'status')
    expect(within(screen.getByRole('region')).getByText('Foi encontrada uma gravação interrompida.')).toBeInTheDocument()
    expect(within(screen.getByRole('region')).getByRole('button', { name: 'Recuperar' })).toBeEnabled()
    expect(bridge.callsOf('list_orphan_sessions')).toHaveLength(2)

    bridge.fail('discard_session', 'Esta sessão ainda está em andamento.').fail('list_orphan_sessions', 'falhou')
    await userEvent.click(button('Descartar'))
    await settle()
    expect(bridge.callsOf('discard_session').map((c) => c.args)).toEqual([{ id: 'a' }])
    expect(alertText()).toBe('Esta sessão ainda está em andamento.')
    expect(bridge.callsOf('list_orphan_sessions')).toHaveLength(3)
    expect(screen.getByRole('region', { name: 'Gravações interrompidas' })).toBeInTheDocument()
  })

  it('a failed recovery shows its text and reloads', async () => {
    const bridge = recordBridge()
      .answer('list_orphan_sessions', [session('a')])
      .fail('recover_session', 'Esta sessão não tem nenhum trecho de vídeo aproveitável.')
    await open(bridge)
    await userEvent.click(button('Recuperar'))
    await settle()
    expect(alertText()).toBe('Esta sessão não tem nenhum trecho de vídeo aproveitável.')
    expect(screen.queryByText(/Gravação recuperada/)).toBeNull()
    expect(button('Recuperar')).toBeEnabled()
    expect(bridge.callsOf('list_orphan_sessions')).toHaveLength(2)
  })
})

describe('RecordScreen leaving', () => {
  it('drops answers after it has gone and starts afresh when opened again', async () => {
    const settings = deferred<Settings>()
    const bridge = recordBridge().answer('get_settings', () => settings.promise)
    const first = render(<RecordScreen />)
    first.unmount()
    settings.resolve(DEFAULT_SETTINGS)
    await settle()
    bridge.answer('get_settings', DEFAULT_SETTINGS)
    await open(bridge)
    expect(screen.getByRole('radio', { name: 'Tela inteira' })).toBeChecked()
    expect(button('Silenciar microfone')).toBeInTheDocument()
    expect(bridge.callsOf('get_settings')).toHaveLength(2)
  })
})
