import { describe, expect, it } from 'vitest'
import { fireEvent, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { deferred, installBridge, settle, type FakeBridge } from '../../test/fakeBridge'
import { recordingItem as item, renderAt } from '../../test/library'
import { EditorScreen } from './EditorScreen'

function editorBridge(): FakeBridge {
  return installBridge()
    .answer('list_recordings', [item('Aula 1.mp4', { thumb: 'a.jpg' }), item('Reunião.mp4')])
    .answer('start_export', null)
    .answer('cancel_export', null)
    .answer('open_recording', null)
    .answer('reveal_recording', null)
}

/** The editor's player, with a length and a position the test sets (jsdom plays nothing). */
function player() {
  const video = screen.getByLabelText('Vídeo em edição') as HTMLVideoElement
  const state = { duration: NaN, time: 0 }
  Object.defineProperty(video, 'duration', { configurable: true, get: () => state.duration })
  Object.defineProperty(video, 'currentTime', {
    configurable: true,
    get: () => state.time,
    set: (t: number) => {
      state.time = t
    },
  })
  return {
    video,
    state,
    load(seconds: number) {
      state.duration = seconds
      fireEvent.loadedMetadata(video)
    },
    /** Moves the position without telling the page, as between two time updates. */
    at(seconds: number) {
      state.time = seconds
    },
    tick(seconds: number) {
      state.time = seconds
      fireEvent.timeUpdate(video)
    },
  }
}

const button = (name: string) => screen.getByRole('button', { name })
const rows = () =>
  within(screen.getByRole('list', { name: 'Trechos mantidos' }))
    .getAllByRole('listitem')
    .map((li) => li.querySelector('.font-mono')!.textContent)
const rowButton = (n: number, name: string) =>
  within(within(screen.getByRole('list', { name: 'Trechos mantidos' })).getAllByRole('listitem')[n]).getByRole(
    'button',
    { name },
  )
const kept = () => screen.getByText(/^Fica /).textContent
const where = () => screen.getByTestId('where').textContent

async function openEditor(name = 'Aula 1.mp4') {
  const view = renderAt(`/editor?video=${encodeURIComponent(name)}`, '/editor', <EditorScreen />)
  await settle()
  return view
}

describe('EditorScreen', () => {
  it('picks a recording from the list and goes back with "← Trocar vídeo"', async () => {
    const bridge = editorBridge()
    renderAt('/editor', '/editor', <EditorScreen />)
    await settle()
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Editor de vídeos')
    expect(screen.getByText('Escolha a gravação que você quer cortar.')).toBeInTheDocument()
    const first = screen.getByRole('button', { name: /Aula 1\.mp4/ })
    expect(first.querySelector('img')).toHaveAttribute('src', 'vlk-media://localhost/t%2Fa.jpg')
    expect(within(screen.getByRole('button', { name: /Reunião/ })).getByText('Sem miniatura')).toBeInTheDocument()
    expect(within(first).getByText('05/03/2025 14:07 · 5,3 MB')).toBeInTheDocument()
    // No thumbnails are made here.
    expect(bridge.calls.map((c) => c.command)).toEqual(['list_recordings'])

    await userEvent.click(screen.getByRole('button', { name: /Reunião/ }))
    expect(where()).toBe('/editor?video=Reuni%C3%A3o.mp4')
    expect(screen.getByLabelText('Vídeo em edição')).toHaveAttribute('src', 'vlk-media://localhost/v%2FReuni%C3%A3o.mp4')
    expect(screen.getByTitle('Reunião.mp4')).toBeInTheDocument()
    await userEvent.click(button('← Trocar vídeo'))
    expect(where()).toBe('/editor')
    expect(screen.getByText('Escolha a gravação que você quer cortar.')).toBeInTheDocument()
  })

  it.each([
    [[], 'Nenhuma gravação encontrada. Grave algo primeiro.', null],
    ['Pasta das gravações inacessível: <sem permissão>', null, 'Pasta das gravações inacessível: <sem permissão>'],
  ])('picker with %j', async (answer, empty, alert) => {
    const bridge = installBridge()
    if (typeof answer === 'string') bridge.fail('list_recordings', answer)
    else bridge.answer('list_recordings', answer)
    renderAt('/editor', '/editor', <EditorScreen />)
    await settle()
    expect(screen.queryByText('Nenhuma gravação encontrada. Grave algo primeiro.')?.textContent ?? null).toBe(empty)
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(alert)
  })

  it('cuts with the position read at the press, keeps the invariants and shows the kept total', async () => {
    editorBridge()
    await openEditor()
    const p = player()
    // Nothing to cut until the length is known.
    expect(screen.queryByRole('list', { name: 'Trechos mantidos' })).toBeNull()
    p.load(60)
    expect(rows()).toEqual(['00:00:00.0 → 00:01:00.0'])
    expect(kept()).toBe('Fica 00:01:00.0 de 00:01:00.0')
    expect(rowButton(0, 'Remover')).toBeDisabled()

    // The position shown lags; the press reads the player itself.
    p.tick(5)
    p.at(20)
    await userEvent.click(button('Dividir no ponto atual'))
    expect(rows()).toEqual(['00:00:00.0 → 00:00:20.0', '00:00:20.0 → 00:01:00.0'])
    expect(screen.getByLabelText('Posição')).toHaveTextContent('00:00:05.0')
    p.at(19.95)
    await userEvent.click(button('Dividir no ponto atual'))
    expect(rows()).toHaveLength(2)

    // Start of the second range: never before the first one's end, never within 100 ms of its own end.
    p.at(10)
    await userEvent.click(rowButton(1, 'Início = atual'))
    expect(rows()[1]).toBe('00:00:20.0 → 00:01:00.0')
    p.at(59.95)
    await userEvent.click(rowButton(1, 'Início = atual'))
    expect(rows()[1]).toBe('00:00:59.9 → 00:01:00.0')
    p.at(30)
    await userEvent.click(rowButton(1, 'Início = atual'))
    // End of the first range stops at the next start; of the last one at the length.
    p.at(45)
    await userEvent.click(rowButton(0, 'Fim = atual'))
    expect(rows()).toEqual(['00:00:00.0 → 00:00:30.0', '00:00:30.0 → 00:01:00.0'])
    p.at(10)
    await userEvent.click(rowButton(0, 'Fim = atual'))
    p.at(70)
    await userEvent.click(rowButton(1, 'Fim = atual'))
    expect(rows()).toEqual(['00:00:00.0 → 00:00:10.0', '00:00:30.0 → 00:01:00.0'])
    expect(kept()).toBe('Fica 00:00:40.0 de 00:01:00.0')

    // "Ir" seeks to the range's start.
    await userEvent.click(rowButton(1, 'Ir'))
    expect(p.state.time).toBe(30)
    await userEvent.click(rowButton(0, 'Remover'))
    expect(rows()).toEqual(['00:00:30.0 → 00:01:00.0'])
    expect(rowButton(0, 'Remover')).toBeDisabled()
    // A second metadata event starts the list afresh.
    p.load(42.5)
    expect(rows()).toEqual(['00:00:00.0 → 00:00:42.5'])
  })

  it('a timeline click seeks; the blocks and the play head sit at their share of the length', async () => {
    editorBridge()
    await openEditor()
    const p = player()
    p.load(60)
    p.at(15)
    await userEvent.click(button('Dividir no ponto atual'))
    const bar = screen.getByTestId('timeline')
    bar.getBoundingClientRect = () => ({ left: 100, width: 400, top: 0, height: 40, right: 500, bottom: 40, x: 100, y: 0, toJSON: () => ({}) })
    fireEvent.click(bar, { clientX: 200 })
    expect(p.state.time).toBe(15)
    fireEvent.click(bar, { clientX: 433 })
    expect(p.state.time).toBe(49.95)
    p.tick(45)
    const blocks = screen.getAllByTestId('timeline-segment').map((b) => [b.style.left, b.style.width])
    expect(blocks).toEqual([
      ['0%', '25%'],
      ['25%', '75%'],
    ])
    // Two pieces that touch are told apart by a dark line at the cut.
    const edges = screen.getAllByTestId('timeline-segment').map((b) => b.classList.contains('border-l-2'))
    expect(edges).toEqual([false, true])
    expect(screen.getByTestId('playhead').style.left).toBe('75%')
  })

  it('sends "exact" with several ranges whatever was chosen, and the chosen mode with one', async () => {
    const bridge = editorBridge()
    await openEditor()
    const p = player()
    p.load(60)
    const fast = screen.getByRole('radio', { name: /^Rápido/ })
    const exact = screen.getByRole('radio', { name: /^Exato/ })
    expect(exact).toBeChecked()
    await userEvent.click(fast)
    expect(fast).toBeChecked()
    p.at(20)
    await userEvent.click(button('Dividir no ponto atual'))
    expect(fast).toBeDisabled()
    expect(exact).toBeChecked()
    expect(fast.closest('label')).toHaveClass('opacity-50')
    await userEvent.click(button('Exportar vídeo'))
    await settle()
    expect(bridge.callsOf('start_export').at(-1)!.args).toEqual({
      name: 'Aula 1.mp4',
      segments: [
        { startMs: 0, endMs: 20_000 },
        { startMs: 20_000, endMs: 60_000 },
      ],
      mode: 'exact',
    })
    // Done, then back to one range: the earlier choice shows again and is sent.
    bridge.emit('editor://done', 'Aula 1_editado.mp4')
    await userEvent.click(rowButton(1, 'Remover'))
    expect(fast).toBeChecked()
    await userEvent.click(button('Exportar vídeo'))
    expect(bridge.callsOf('start_export').at(-1)!.args).toEqual({
      name: 'Aula 1.mp4',
      segments: [{ startMs: 0, endMs: 20_000 }],
      mode: 'fast',
    })
  })

  it('runs an export: progress only while running, controls locked, cancel not awaited, done box with links', async () => {
    const bridge = editorBridge()
    const cancelled = deferred<null>()
    bridge.answer('cancel_export', () => cancelled.promise)
    await openEditor()
    await settle()
    const p = player()
    p.load(60)
    bridge.emit('editor://progress', 40)
    expect(screen.queryByRole('progressbar')).toBeNull()

    await userEvent.click(button('Exportar vídeo'))
    const bar = screen.getByRole('progressbar', { name: 'Progresso da exportação' })
    expect(bar).toHaveAttribute('aria-valuenow', '0')
    expect(screen.getByText('0%')).toBeInTheDocument()
    for (const name of ['← Trocar vídeo', 'Dividir no ponto atual', 'Exportar vídeo', 'Ir', 'Início = atual', 'Fim = atual', 'Remover'])
      expect(button(name)).toBeDisabled()
    expect(screen.getByRole('radio', { name: /^Exato/ })).toBeDisabled()
    bridge.emit('editor://progress', 63)
    expect(bar).toHaveAttribute('aria-valuenow', '63')
    expect(screen.getByText('63%')).toBeInTheDocument()
    expect((bar.firstElementChild as HTMLElement).style.width).toBe('63%')
    await userEvent.click(button('Cancelar'))
    expect(bridge.callsOf('cancel_export')).toHaveLength(1)
    // The cancellation arrives as an error event; the cut list stays.
    bridge.emit('editor://error', 'Exportação cancelada.')
    expect(screen.getByRole('alert')).toHaveTextContent('Exportação cancelada.')
    expect(screen.queryByRole('progressbar')).toBeNull()
    expect(button('Exportar vídeo')).toBeEnabled()
    bridge.emit('editor://progress', 70)
    expect(screen.queryByRole('progressbar')).toBeNull()

    await userEvent.click(button('Exportar vídeo'))
    bridge.emit('editor://done', 'Aula 1 <editado>.mp4')
    const box = screen.getByRole('status')
    expect(box.querySelector('strong')).toHaveTextContent('Aula 1 <editado>.mp4')
    expect(box).toHaveTextContent(/^Exportado: Aula 1 <editado>\.mp4/)
    await userEvent.click(within(box).getByRole('button', { name: 'Mostrar na pasta' }))
    expect(bridge.callsOf('reveal_recording').map((c) => c.args)).toEqual([{ name: 'Aula 1 <editado>.mp4' }])
    expect(within(box).getByRole('link', { name: 'Ver em Minhas gravações' })).toHaveAttribute('href', '/gravacoes')

    // The result opens in a fresh editor: one range over the whole new file, no status.
    p.at(20)
    await userEvent.click(button('Dividir no ponto atual'))
    await userEvent.click(within(box).getByRole('link', { name: 'Editar o resultado' }))
    expect(where()).toBe('/editor?video=Aula%201%20%3Ceditado%3E.mp4')
    expect(screen.queryByRole('status')).toBeNull()
    const fresh = player()
    expect(fresh.video).toHaveAttribute('src', 'vlk-media://localhost/v%2FAula%201%20%3Ceditado%3E.mp4')
    fresh.load(30)
    expect(rows()).toEqual(['00:00:00.0 → 00:00:30.0'])
  })

  it('shows a refusal as it came and keeps the cut list', async () => {
    const bridge = editorBridge().fail('start_export', 'Já existe uma exportação em andamento.')
    await openEditor()
    const p = player()
    p.load(60)
    p.at(20)
    await userEvent.click(button('Dividir no ponto atual'))
    await userEvent.click(button('Exportar vídeo'))
    await settle()
    expect(screen.getByRole('alert')).toHaveTextContent('Já existe uma exportação em andamento.')
    expect(rows()).toHaveLength(2)
    expect(bridge.callsOf('start_export')).toHaveLength(1)
  })

  it('a done event of an export started elsewhere shows the box even before the video loads', async () => {
    const bridge = editorBridge()
    await openEditor()
    bridge.emit('editor://done', 'Outra_editado.mp4')
    expect(screen.getByRole('status')).toHaveTextContent('Exportado: Outra_editado.mp4')
  })

  it('a file the player cannot open gives the failure box, whose button opens it outside or says why not', async () => {
    const bridge = editorBridge().fail('open_recording', 'Não foi possível abrir o arquivo.')
    await openEditor('Reunião.avi')
    bridge.answer('list_recordings', [item('Reunião.avi')])
    fireEvent.error(screen.getByLabelText('Vídeo em edição'))
    await settle()
    expect(screen.queryByLabelText('Vídeo em edição')).toBeNull()
    expect(screen.getByText('Este formato não abre no editor (use gravações em MP4).')).toBeInTheDocument()
    await userEvent.click(button('Abrir no player do sistema'))
    await settle()
    expect(bridge.callsOf('open_recording').map((c) => c.args)).toEqual([{ name: 'Reunião.avi' }])
    // No player to hand it to: the press is answered, and the answer is what screen readers get first.
    expect(screen.getByRole('alert')).toHaveTextContent('Não foi possível abrir o arquivo.')
    expect(screen.getByRole('alert')).toHaveFocus()
  })

  it('"Mostrar na pasta" without a file manager says where the exported file is', async () => {
    const text = 'Não foi possível abrir a pasta. O vídeo fica em /home/ana/Vídeos/Velkar/Aula 1_editado.mp4'
    const bridge = editorBridge().fail('reveal_recording', text)
    await openEditor()
    bridge.emit('editor://done', 'Aula 1_editado.mp4')
    await userEvent.click(within(screen.getByRole('status')).getByRole('button', { name: 'Mostrar na pasta' }))
    await settle()
    expect(screen.getByRole('alert')).toHaveTextContent(text)
    expect(screen.getByRole('status')).toHaveTextContent('Exportado: Aula 1_editado.mp4')
    // A new export starts without the old complaint.
    player().load(60)
    await userEvent.click(button('Exportar vídeo'))
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it('a file no longer in the recordings folder says so instead of blaming its format', async () => {
    const bridge = editorBridge()
    await openEditor('Apagada.mp4')
    fireEvent.error(screen.getByLabelText('Vídeo em edição'))
    await settle()
    expect(screen.getByText('Esta gravação não está mais na pasta das gravações.')).toBeInTheDocument()
    expect(screen.queryByText('Este formato não abre no editor (use gravações em MP4).')).toBeNull()
    expect(screen.queryByRole('button', { name: 'Abrir no player do sistema' })).toBeNull()
    expect(bridge.callsOf('list_recordings').length).toBeGreaterThan(0)
  })

  it('a video shorter than 100 ms leaves nothing to export', async () => {
    editorBridge()
    await openEditor()
    player().load(0.05)
    expect(screen.queryAllByRole('listitem')).toHaveLength(0)
    expect(button('Exportar vídeo')).toBeDisabled()
  })

  it('drops events after leaving and undoes a subscription confirmed late', async () => {
    const bridge = editorBridge()
    bridge.holdListens = true
    const view = await openEditor()
    view.unmount()
    bridge.releaseListens()
    await settle()
    for (const event of ['editor://progress', 'editor://done', 'editor://error']) expect(bridge.listenerCount(event)).toBe(0)
    expect(bridge.unlistens.sort()).toEqual(['editor://done', 'editor://error', 'editor://progress'])
  })
})
