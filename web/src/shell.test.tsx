import { describe, expect, it } from 'vitest'
import { act, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { HashRouter, MemoryRouter } from 'react-router'
import { AppRoutes } from './AppRoutes'
import { watchRecordingStatus } from './lib/recordingStatus'
import { deferred, installBridge, settle, type FakeBridge } from './test/fakeBridge'
import { IDLE_STATUS, type RecordingStatus } from './ipc/types'

const status = (over: Partial<RecordingStatus>): RecordingStatus => ({ ...IDLE_STATUS, ...over })

function renderAt(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <AppRoutes />
    </MemoryRouter>,
  )
}

const activeEntries = () =>
  within(screen.getByRole('navigation', { name: 'Menu principal' }))
    .getAllByRole('link')
    .filter((a) => a.getAttribute('aria-current') === 'page')
    .map((a) => a.textContent)

describe('routes', () => {
  it.each([
    ['/', 'Início'],
    ['/gravar', 'Gravar tela'],
    ['/gravacoes', 'Minhas gravações'],
    ['/editor', 'Editor de vídeos'],
    ['/editor?video=Aula%201.mp4', 'Editor de vídeos'],
    ['/compartilhar?video=a.mp4', 'Compartilhar'],
    ['/configuracoes', 'Configurações'],
    ['/ajuda', 'Ajuda'],
    ['/sobre', 'Sobre o aplicativo'],
  ])('%s draws its screen inside the layout, with only its own entry active', async (path, title) => {
    installBridge()
    renderAt(path)
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(title)
    expect(activeEntries()).toEqual([title])
    await settle()
  })

  it.each(['/painel', '/controle', '/camera', '/destaque'])('%s draws its screen alone', (path) => {
    installBridge()
    const { container } = renderAt(path)
    expect(screen.queryByRole('navigation')).toBeNull()
    expect(container.querySelector(`[data-screen="${path.slice(1)}"]`)).not.toBeNull()
  })

  it('draws nothing for an unknown path', () => {
    installBridge()
    const { container } = renderAt('/nada')
    expect(container).toBeEmptyDOMElement()
  })

  it('lists the navigation entries in order with their targets', () => {
    installBridge()
    renderAt('/')
    const links = within(screen.getByRole('navigation', { name: 'Menu principal' })).getAllByRole('link')
    expect(links.map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['Início', '/'],
      ['Gravar tela', '/gravar'],
      ['Minhas gravações', '/gravacoes'],
      ['Editor de vídeos', '/editor'],
      ['Compartilhar', '/compartilhar'],
      ['Configurações', '/configuracoes'],
      ['Ajuda', '/ajuda'],
      ['Sobre o aplicativo', '/sobre'],
    ])
  })

  it('follows a fragment set from outside and adds history entries for links', async () => {
    installBridge().answer('app_info', { name: 'Velkar', version: '0.1.0' })
    render(
      <HashRouter>
        <AppRoutes />
      </HashRouter>,
    )
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Início')
    act(() => {
      window.location.hash = '#/ajuda'
    })
    expect(await screen.findByRole('heading', { level: 1, name: 'Ajuda' })).toBeInTheDocument()
    const before = window.history.length
    await userEvent.click(screen.getByRole('link', { name: 'Sobre o aplicativo' }))
    expect(window.location.hash).toBe('#/sobre')
    expect(window.history.length).toBe(before + 1)
    expect(await screen.findByText('Versão 0.1.0')).toBeInTheDocument()
  })
})

describe('NavMenu recording marks', () => {
  it.each([
    ['recording', true],
    ['paused', false],
    ['finalizing', false],
    ['idle', false],
  ] as const)('state %s: REC shown = %s', async (state, rec) => {
    const bridge = installBridge().answer('recording_state', status({ state }))
    renderAt('/gravacoes')
    await settle()
    expect(screen.queryByText('REC') !== null).toBe(rec)
    const dot = screen.getByTestId('rec-dot')
    // Lit at the recording's first second; the blink itself is the dot's own test.
    expect(dot).toHaveClass('bg-accent')
    expect(dot).not.toHaveClass('bg-accent-dim')
    expect(dot.classList.contains('opacity-60')).toBe(!rec)
    expect(bridge.callsOf('recording_state')).toHaveLength(1)
  })
})

function StatusProbe() {
  const { status: s, alert, clearAlert } = watchRecordingStatus()
  return (
    <div>
      <p data-testid="state">{`${s.state} ${s.elapsedMs}`}</p>
      <p data-testid="alert">{alert ?? 'none'}</p>
      <button onClick={clearAlert}>limpar</button>
    </div>
  )
}

describe('watchRecordingStatus', () => {
  it('starts idle, takes the answer, then every event whole; alerts come and clear', async () => {
    const answer = deferred<RecordingStatus>()
    const bridge = installBridge().answer('recording_state', () => answer.promise)
    render(<StatusProbe />)
    expect(screen.getByTestId('state')).toHaveTextContent('idle 0')
    answer.resolve(status({ state: 'recording', elapsedMs: 1200 }))
    await settle()
    expect(screen.getByTestId('state')).toHaveTextContent('recording 1200')
    bridge.emit('recording://state', status({ state: 'paused', elapsedMs: 5000 }))
    expect(screen.getByTestId('state')).toHaveTextContent('paused 5000')
    bridge.emit('recording://error', 'Não foi possível iniciar a captura: <x>')
    expect(screen.getByTestId('alert')).toHaveTextContent('Não foi possível iniciar a captura: <x>')
    await userEvent.click(screen.getByRole('button', { name: 'limpar' }))
    expect(screen.getByTestId('alert')).toHaveTextContent('none')
    expect(bridge.calls.map((c) => c.command)).toEqual(['recording_state'])
  })

  it('draws again only when a status shows differently: a new whole second or any other field', async () => {
    const bridge = installBridge().answer('recording_state', status({ state: 'recording', elapsedMs: 1000 }))
    let draws = 0
    function Counted() {
      const { status: s } = watchRecordingStatus()
      draws += 1
      return <p data-testid="shown">{`${s.state} ${Math.floor(s.elapsedMs / 1000)} ${s.warnings.join('|')}`}</p>
    }
    render(<Counted />)
    await settle()
    const cases: [Partial<RecordingStatus>, boolean][] = [
      [{ state: 'recording', elapsedMs: 1250 }, false],
      [{ state: 'recording', elapsedMs: 1999 }, false],
      [{ state: 'recording', elapsedMs: 2000 }, true],
      [{ state: 'recording', elapsedMs: 2250, warnings: [] }, false],
      [{ state: 'recording', elapsedMs: 2500, warnings: ['Pouco espaço livre no disco.'] }, true],
      [{ state: 'recording', elapsedMs: 2750, warnings: ['Pouco espaço livre no disco.'] }, false],
      [{ state: 'recording', elapsedMs: 2800, diskFreeMb: 900 }, true],
      [{ state: 'paused', elapsedMs: 2800, diskFreeMb: 900 }, true],
    ]
    for (const [fields, drawn] of cases) {
      const before = draws
      bridge.emit('recording://state', status(fields))
      expect({ fields, drawn: draws > before }).toEqual({ fields, drawn })
    }
    expect(screen.getByTestId('shown')).toHaveTextContent('paused 2')
  })

  it('ignores a failed first answer and keeps idle until an event', async () => {
    const bridge = installBridge().fail('recording_state', 'estado interno bloqueado')
    render(<StatusProbe />)
    await settle()
    expect(screen.getByTestId('state')).toHaveTextContent('idle 0')
    bridge.emit('recording://state', status({ state: 'recording', elapsedMs: 10 }))
    expect(screen.getByTestId('state')).toHaveTextContent('recording 10')
  })

  it('after unmount drops the answer, unsubscribes, and undoes late subscriptions', async () => {
    const answer = deferred<RecordingStatus>()
    const bridge: FakeBridge = installBridge().answer('recording_state', () => answer.promise)
    bridge.holdListens = true
    const { unmount } = render(<StatusProbe />)
    unmount()
    answer.resolve(status({ state: 'recording' }))
    bridge.releaseListens()
    await settle()
    expect(bridge.unlistens.sort()).toEqual(['recording://error', 'recording://state'])
    expect(bridge.listenerCount('recording://state') + bridge.listenerCount('recording://error')).toBe(0)
  })

  it('unsubscribes both events when the screen goes', async () => {
    const bridge = installBridge().answer('recording_state', status({}))
    const { unmount } = render(<StatusProbe />)
    await settle()
    expect(bridge.listenerCount('recording://state')).toBe(1)
    unmount()
    expect(bridge.unlistens.sort()).toEqual(['recording://error', 'recording://state'])
  })
})

describe('AboutScreen', () => {
  it('shows only the heading until app_info answers, then name and version', async () => {
    const answer = deferred<unknown>()
    const bridge = installBridge().answer('app_info', () => answer.promise)
    renderAt('/sobre')
    const section = screen.getByRole('heading', { name: 'Sobre o aplicativo' }).parentElement!
    expect(section.children).toHaveLength(1)
    answer.resolve({ name: 'Velkar', version: '0.1.0' })
    expect(await screen.findByText('Velkar', { selector: 'p' })).toHaveClass('text-text')
    expect(screen.getByText('Versão 0.1.0')).toHaveClass('text-muted')
    expect(bridge.callsOf('app_info')).toHaveLength(1)
  })

  it('shows a failure as text in an alert', async () => {
    installBridge().fail('app_info', 'erro de <img src=x onerror=alert(1)>')
    renderAt('/sobre')
    const alert = await screen.findByRole('alert')
    expect(alert).toHaveTextContent('erro de <img src=x onerror=alert(1)>')
    expect(alert.querySelector('img')).toBeNull()
    expect(alert).toHaveClass('text-accent')
  })

  it('asks again when the screen is opened again', async () => {
    const first = deferred<unknown>()
    const bridge = installBridge().answer('app_info', () => first.promise)
    const { unmount } = renderAt('/sobre')
    unmount()
    first.resolve({ name: 'Velkar', version: '0.1.0' })
    await settle()
    bridge.answer('app_info', { name: 'Velkar', version: '0.1.1' })
    renderAt('/sobre')
    expect(await screen.findByText('Versão 0.1.1')).toBeInTheDocument()
    expect(bridge.callsOf('app_info')).toHaveLength(2)
  })
})
