import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, render, screen, within } from '@testing-library/react'
import { MemoryRouter } from 'react-router'
import type { EncoderInfo, RecordingItem } from '../../ipc/types'
import { deferred, installBridge, settle, type FakeBridge } from '../../test/fakeBridge'
import { DEFAULT_SETTINGS, encoder, statusWith } from '../../test/fixtures'
import { HomeScreen } from './HomeScreen'

const item = (name: string, over: Partial<RecordingItem> = {}): RecordingItem => ({
  name,
  path: `/home/ana/Vídeos/Velkar/${name}`,
  sizeBytes: 5_505_024,
  modifiedMs: Date.UTC(2025, 2, 5, 17, 7),
  durationMs: null,
  thumb: null,
  ...over,
})

function home(): FakeBridge {
  return installBridge()
    .answer('recording_state', statusWith({}))
    .answer('system_status', { outputDir: '/home/ana/Vídeos/Velkar', diskFreeMb: 51_200, version: '0.1.0' })
    .answer('get_settings', DEFAULT_SETTINGS)
    .answer('get_encoders', [encoder('h264_nvenc'), encoder('libopenh264'), encoder('hevc_nvenc'), encoder('h264_qsv', { works: false })])
    .answer('list_recordings', [])
}

const renderHome = () =>
  render(
    <MemoryRouter>
      <HomeScreen />
    </MemoryRouter>,
  )

const valueOf = (listLabel: string, label: string) => {
  const list = screen.getByLabelText(listLabel)
  const dt = within(list).getByText(label, { selector: 'dt' })
  return dt.nextElementSibling!.textContent
}

afterEach(() => {
  vi.useRealTimers()
})

describe('HomeScreen', () => {
  it('shows the system, the shortcuts, the empty library and the links', async () => {
    const bridge = home()
    renderHome()
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Início')
    expect(screen.getByText('Grave a tela, revise e corte seus vídeos num só lugar.')).toBeInTheDocument()
    // Before any answer.
    expect(valueOf('Estado do sistema', 'Encoders')).toBe('Verificando…')
    expect(valueOf('Atalhos de teclado', 'Iniciar gravação')).toBe('—')
    await settle()

    expect(screen.getByRole('heading', { name: 'Pronto para gravar' })).toBeInTheDocument()
    expect(screen.getByText('Tela inteira, janela ou região, com áudio do sistema e do microfone.')).toBeInTheDocument()
    expect(screen.getByRole('link', { name: 'Nova gravação' })).toHaveAttribute('href', '/gravar')
    expect(valueOf('Estado do sistema', 'Encoders')).toBe('H.264 (NVIDIA), H.264 (processador), H.265 (NVIDIA)')
    expect(valueOf('Estado do sistema', 'Pasta de saída')).toBe('/home/ana/Vídeos/Velkar')
    expect(screen.getByText('/home/ana/Vídeos/Velkar')).toHaveClass('break-all')
    expect(valueOf('Estado do sistema', 'Espaço livre')).toBe('50,0 GB')
    expect(valueOf('Estado do sistema', 'Versão')).toBe('0.1.0')
    expect(
      ['Iniciar gravação', 'Pausar / continuar', 'Finalizar', 'Abrir o Velkar'].map((l) => valueOf('Atalhos de teclado', l)),
    ).toEqual(['F9', 'F10', 'F11', 'Ctrl+F12'])
    expect(screen.getByText('Funcionam com o app em segundo plano. Dá para mudar em Configurações.')).toBeInTheDocument()
    expect(screen.getByText('Você ainda não gravou nada. Clique em “Nova gravação”.')).toBeInTheDocument()
    const links = screen.getAllByRole('link').map((a) => [a.textContent, a.getAttribute('href')])
    expect(links).toEqual([
      ['Nova gravação', '/gravar'],
      ['Ver todas', '/gravacoes'],
      ['Minhas gravações', '/gravacoes'],
      ['Editor de vídeos', '/editor'],
      ['Configurações', '/configuracoes'],
    ])
    expect(bridge.calls.map((c) => c.command).sort()).toEqual(
      ['get_encoders', 'get_settings', 'list_recordings', 'recording_state', 'system_status'].sort(),
    )
  })

  it('failures leave "—", the empty library and no error text', async () => {
    installBridge()
      .fail('recording_state', 'estado interno bloqueado')
      .fail('system_status', 'erro de banco de dados: travado')
      .fail('get_settings', 'erro de banco de dados: travado')
      .answer('get_encoders', [encoder('libopenh264')])
      .fail('list_recordings', 'erro de arquivo: sem acesso')
    renderHome()
    await settle()
    for (const label of ['Pasta de saída', 'Espaço livre', 'Versão']) expect(valueOf('Estado do sistema', label)).toBe('—')
    expect(valueOf('Atalhos de teclado', 'Finalizar')).toBe('—')
    expect(screen.getByText('Você ainda não gravou nada. Clique em “Nova gravação”.')).toBeInTheDocument()
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.queryByText(/erro/)).toBeNull()
  })

  it('free space null shows "—"', async () => {
    home().answer('system_status', { outputDir: '/v', diskFreeMb: null, version: '0.1.0' })
    renderHome()
    await settle()
    expect(valueOf('Estado do sistema', 'Espaço livre')).toBe('—')
  })

  it.each([
    ['recording', 'Gravando agora', 'Tempo gravado: 00:01:05', 'Ver gravação'],
    ['paused', 'Gravação pausada', 'Tempo gravado: 00:01:05', 'Ver gravação'],
    ['finalizing', 'Pronto para gravar', 'Tela inteira, janela ou região, com áudio do sistema e do microfone.', 'Nova gravação'],
    ['error', 'Pronto para gravar', 'Tela inteira, janela ou região, com áudio do sistema e do microfone.', 'Nova gravação'],
  ] as const)('state %s: "%s"', async (state, heading, line, link) => {
    const bridge = home()
    renderHome()
    await settle()
    bridge.emit('recording://state', statusWith({ state, elapsedMs: 65_400 }))
    const card = screen.getByTestId('state-card')
    expect(within(card).getByRole('heading')).toHaveTextContent(heading)
    expect(within(card).getByText(line)).toBeInTheDocument()
    expect(within(card).getByRole('link')).toHaveTextContent(link)
    expect(within(card).getByRole('link')).toHaveAttribute('href', '/gravar')
  })

  it('the recorded time follows the events only', async () => {
    vi.useFakeTimers()
    const bridge = home()
    renderHome()
    await settle()
    bridge.emit('recording://state', statusWith({ state: 'recording', elapsedMs: 1_000 }))
    await act(() => vi.advanceTimersByTimeAsync(5_000))
    expect(screen.getByText('Tempo gravado: 00:00:01')).toBeInTheDocument()
    bridge.emit('recording://state', statusWith({ state: 'paused', elapsedMs: 3_999 }))
    expect(screen.getByText('Tempo gravado: 00:00:03')).toBeInTheDocument()
  })
})

describe('HomeScreen encoder check', () => {
  it('asks every 2 s from the answer until one works: calls at 0, 2, 4 and 6 s', async () => {
    vi.useFakeTimers()
    const bridge = home()
    let calls = 0
    const times: number[] = []
    const start = Date.now()
    bridge.answer('get_encoders', () => {
      times.push(Date.now() - start)
      calls++
      return calls < 4 ? [] : [encoder('libopenh264')]
    })
    renderHome()
    await settle()
    expect(valueOf('Estado do sistema', 'Encoders')).toBe('Verificando…')
    await act(() => vi.advanceTimersByTimeAsync(4_100))
    expect(valueOf('Estado do sistema', 'Encoders')).toBe('Verificando…')
    await act(() => vi.advanceTimersByTimeAsync(2_000))
    expect(valueOf('Estado do sistema', 'Encoders')).toBe('H.264 (processador)')
    expect(times).toEqual([0, 2000, 4000, 6000])
    await act(() => vi.advanceTimersByTimeAsync(20_000))
    expect(calls).toBe(4)
  })

  it('gives up after 15 calls (failures count as empty) and says none was found', async () => {
    vi.useFakeTimers()
    const bridge = home()
    bridge.answer('get_encoders', () => {
      // Half fail, half answer a list where nothing works.
      return bridge.callsOf('get_encoders').length % 2 ? Promise.reject('falhou') : [encoder('h264_nvenc', { works: false })]
    })
    renderHome()
    await act(() => vi.advanceTimersByTimeAsync(27_000))
    expect(valueOf('Estado do sistema', 'Encoders')).toBe('Verificando…')
    await act(() => vi.advanceTimersByTimeAsync(1_500))
    expect(valueOf('Estado do sistema', 'Encoders')).toBe('Nenhum encoder de vídeo encontrado')
    await act(() => vi.advanceTimersByTimeAsync(60_000))
    expect(bridge.callsOf('get_encoders')).toHaveLength(15)
  })

  it('stops asking when the screen goes', async () => {
    vi.useFakeTimers()
    const bridge = home().answer('get_encoders', [])
    const { unmount } = renderHome()
    await act(() => vi.advanceTimersByTimeAsync(2_500))
    expect(bridge.callsOf('get_encoders')).toHaveLength(2)
    unmount()
    await act(() => vi.advanceTimersByTimeAsync(30_000))
    expect(bridge.callsOf('get_encoders')).toHaveLength(2)
  })
})

describe('HomeScreen latest recordings', () => {
  it('shows the four newest and prepares only those without a thumbnail, one at a time', async () => {
    const bridge = home()
    const names = ['j.mp4', 'Aula 1 <b>ç&.mp4', 'h.mp4', 'g.mp4', 'f.mp4', 'e.mp4', 'd.mp4', 'c.mp4', 'b.mp4', 'a.mp4']
    bridge.answer(
      'list_recordings',
      names.map((n, i) => item(n, { thumb: i === 0 || i === 2 ? `${n}.jpg` : null })),
    )
    const answers: Record<string, ReturnType<typeof deferred<RecordingItem>>> = {
      'Aula 1 <b>ç&.mp4': deferred(),
      'g.mp4': deferred(),
    }
    bridge.answer('prepare_recording', ({ name }) => answers[name as string].promise)
    renderHome()
    await settle()

    const tiles = screen.getAllByRole('link', { name: /^Editar / })
    expect(tiles.map((t) => t.getAttribute('aria-label'))).toEqual([
      'Editar j.mp4',
      'Editar Aula 1 <b>ç&.mp4',
      'Editar h.mp4',
      'Editar g.mp4',
    ])
    expect(tiles[1]).toHaveAttribute('href', '/editor?video=Aula%201%20%3Cb%3E%C3%A7%26.mp4')
    expect(tiles[1].querySelector('b')).toBeNull()
    expect(within(tiles[0]).getByRole('presentation')).toHaveAttribute('src', 'vlk-media://localhost/t%2Fj.mp4.jpg')
    expect(within(tiles[1]).getByText('Sem miniatura')).toBeInTheDocument()
    expect(within(tiles[1]).getByText('05/03/2025 14:07 · 5,3 MB')).toBeInTheDocument()
    // The second preparation waits for the first.
    expect(bridge.callsOf('prepare_recording').map((c) => c.args)).toEqual([{ name: 'Aula 1 <b>ç&.mp4' }])

    answers['Aula 1 <b>ç&.mp4'].resolve(item('Aula 1 <b>ç&.mp4', { thumb: 'aula.jpg', sizeBytes: 1_048_576 }))
    await settle()
    expect(within(tiles[1]).getByRole('presentation')).toHaveAttribute('src', 'vlk-media://localhost/t%2Faula.jpg')
    expect(within(tiles[1]).getByText('05/03/2025 14:07 · 1,0 MB')).toBeInTheDocument()
    expect(bridge.callsOf('prepare_recording').map((c) => c.args)).toEqual([
      { name: 'Aula 1 <b>ç&.mp4' },
      { name: 'g.mp4' },
    ])
    answers['g.mp4'].reject('Não foi possível ler o vídeo.')
    await settle()
    expect(within(screen.getByRole('link', { name: 'Editar g.mp4' })).getByText('Sem miniatura')).toBeInTheDocument()
    expect(bridge.callsOf('prepare_recording')).toHaveLength(2)
    expect(screen.queryByText('Não foi possível ler o vídeo.')).toBeNull()
  })

  it('a library of three shows three tiles; answers after leaving are dropped', async () => {
    const bridge = home().answer('list_recordings', [item('c.mp4'), item('b.mp4'), item('a.mp4')])
    const first = deferred<RecordingItem>()
    bridge.answer('prepare_recording', () => first.promise)
    const { unmount } = renderHome()
    await settle()
    expect(screen.getAllByRole('link', { name: /^Editar / })).toHaveLength(3)
    unmount()
    first.resolve(item('c.mp4', { thumb: 'c.jpg' }))
    await settle()
    expect(bridge.callsOf('prepare_recording')).toHaveLength(1)
  })

  it('stays quiet before the list comes', async () => {
    const list = deferred<EncoderInfo[]>()
    home().answer('list_recordings', () => list.promise)
    renderHome()
    await settle()
    expect(screen.queryByText(/Você ainda não gravou nada/)).toBeNull()
    expect(screen.queryAllByRole('link', { name: /^Editar / })).toHaveLength(0)
  })
})
