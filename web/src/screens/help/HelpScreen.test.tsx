import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { DiagnosticsReport, Settings } from '../../ipc/types'
import { deferred, installBridge, settle, type FakeBridge } from '../../test/fakeBridge'
import { fakeClipboard, fakeMediaDevices, restoreNavigator } from '../../test/navigatorFakes'
import { HELP_TOPICS } from './content'
import { HelpScreen } from './HelpScreen'

const REPORT: DiagnosticsReport = {
  checks: [
    { id: 'ffmpeg', title: 'FFmpeg (gravação e conversão)', status: 'ok', detail: 'FFmpeg 5.1 encontrado.', fix: null },
    { id: 'folder', title: 'Pasta das gravações', status: 'error', detail: 'Sem permissão <b>aqui</b>.', fix: 'Escolha outra pasta.' },
  ],
  info: [
    ['Programa', 'Velkar 0.1.0'],
    ['Pasta das gravações', '/home/ana/Vídeos/Velkar'],
  ],
  text: 'Velkar — relatório de diagnóstico\n\nPrograma: Velkar 0.1.0\n\n[OK] FFmpeg (gravação e conversão) — FFmpeg 5.1 encontrado.\n',
}

const SETTINGS = { hotkeyStart: 'F9', hotkeyPause: 'F10', hotkeyStop: 'F11', hotkeyOpen: 'Ctrl+F12' } as Settings

const indexLabels = () =>
  within(screen.getByRole('navigation', { name: 'Índice da ajuda' }))
    .getAllByRole('button')
    .map((b) => b.textContent)

let bridge: FakeBridge

beforeEach(() => {
  bridge = installBridge().answer('get_settings', SETTINGS).answer('run_diagnostics', REPORT).answer('open_folder', null)
  fakeMediaDevices(async () => [])
  Element.prototype.scrollIntoView = vi.fn()
})

afterEach(restoreNavigator)

describe('help manual and search', () => {
  it('names the shortcuts as they are set now, and words that name no key while they are unknown', async () => {
    bridge.answer('get_settings', { ...SETTINGS, hotkeyStart: 'Ctrl+Shift+R', hotkeyOpen: 'Alt+F1' })
    const { unmount } = render(<HelpScreen />)
    await settle()
    expect(screen.getByText('Apertei Ctrl+Shift+R e nada aconteceu')).toBeInTheDocument()
    expect(screen.getByText(/Os atalhos do próprio programa \(Ctrl\+Shift\+R, F10, F11 e Alt\+F1\) também ficam de fora\./)).toBeInTheDocument()
    expect(document.body.textContent).not.toMatch(/\{iniciar\}|\{atalhos\}|F9/)
    // The search finds the question by the key as shown.
    await userEvent.type(screen.getByRole('searchbox'), 'ctrl+shift+r')
    expect(screen.getByText('Apertei Ctrl+Shift+R e nada aconteceu')).toBeInTheDocument()
    unmount()

    bridge.fail('get_settings', 'Configurações ilegíveis.')
    render(<HelpScreen />)
    await settle()
    expect(screen.getByText('Apertei o atalho de início e nada aconteceu')).toBeInTheDocument()
  })

  it('without a query lists first steps, shortcuts, every topic, the questions and diagnostics', async () => {
    render(<HelpScreen />)
    await settle()
    expect(indexLabels()).toEqual([
      'Primeiros passos',
      'Atalhos de teclado',
      ...HELP_TOPICS.map((t) => t.titulo),
      'Perguntas frequentes',
      'Diagnóstico do sistema',
    ])
    const shortcuts = document.getElementById('atalhos')!
    expect([...shortcuts.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['F9', 'F10', 'F11', 'Ctrl+F12'])
    for (const text of [
      'Manual do Velkar: o que cada tela faz, como o sistema funciona, atalhos e perguntas frequentes.',
      'Buscar na ajuda',
      'Funcionam com o programa em segundo plano. Você muda as teclas em Configurações. Na janelinha da câmera, a roda do mouse muda o tamanho.',
      'Confere se o computador está pronto para gravar e diz o que fazer quando algo não está.',
      'Iniciar gravação',
      'Pausar / continuar',
      'Finalizar gravação',
      'Abrir o Velkar',
    ]) {
      expect(screen.getByText(text)).toBeInTheDocument()
    }
    // Questions start closed.
    expect([...document.querySelectorAll('details')].every((d) => !d.open)).toBe(true)
  })

  it('filters on every keystroke; a query without match leaves only diagnostics', async () => {
    render(<HelpScreen />)
    await settle()
    const field = screen.getByPlaceholderText('Ex.: pausar, câmera, atalho, espaço, cortar…')
    await userEvent.type(field, 'Barrinha')
    expect(indexLabels()).toEqual(['Painel, câmera e barrinha de controle', 'Perguntas frequentes', 'Diagnóstico do sistema'])
    expect(document.getElementById('passos')).toBeNull()
    expect(document.getElementById('atalhos')).toBeNull()

    await userEvent.clear(field)
    await userEvent.type(field, ' Zzz ')
    expect(indexLabels()).toEqual(['Diagnóstico do sistema'])
    expect(
      screen.getByText('Nada encontrado para “ Zzz ”. Tente outra palavra ou confira o diagnóstico no fim da página.'),
    ).toBeInTheDocument()
    expect(document.getElementById('diagnostico')).not.toBeNull()

    await userEvent.clear(field)
    await userEvent.type(field, '   ')
    expect(indexLabels()).toHaveLength(HELP_TOPICS.length + 4)
    expect(screen.queryByText(/Nada encontrado/)).toBeNull()
  })

  it('index entries scroll smoothly to their section without touching the address', async () => {
    window.location.hash = '#/ajuda'
    render(<HelpScreen />)
    await settle()
    const scroll = vi.mocked(Element.prototype.scrollIntoView)
    await userEvent.click(screen.getByRole('button', { name: 'Perguntas frequentes' }))
    expect(scroll).toHaveBeenCalledWith({ behavior: 'smooth', block: 'start' })
    expect(scroll.mock.contexts[0]).toBe(document.getElementById('perguntas'))
    expect(window.location.hash).toBe('#/ajuda')
  })

  it('shows "—" for every shortcut when the settings fail, and the rest works', async () => {
    bridge.fail('get_settings', 'erro de banco de dados: travado')
    render(<HelpScreen />)
    await settle()
    const kbds = [...document.getElementById('atalhos')!.querySelectorAll('kbd')].map((k) => k.textContent)
    expect(kbds).toEqual(['—', '—', '—', '—'])
    expect(screen.getByTestId('diagnostics-summary')).toBeInTheDocument()
  })
})

describe('diagnostics panel', () => {
  it('shows summary, service checks then the camera check, and the info pairs', async () => {
    render(<HelpScreen />)
    await settle()
    expect(screen.getByTestId('diagnostics-summary')).toHaveTextContent('Problema 1 problema para resolver e 1 aviso')
    const list = screen.getByRole('list', { name: 'Resultado das conferências' })
    const items = within(list).getAllByRole('listitem')
    // Badge and title on one line.
    expect(items.map((li) => li.firstElementChild!.textContent)).toEqual([
      'OKFFmpeg (gravação e conversão)',
      'ProblemaPasta das gravações',
      'AtençãoCâmera (opcional)',
    ])
    // Outside text stays text.
    expect(within(items[1]).getByText('Sem permissão <b>aqui</b>.')).toBeInTheDocument()
    expect(items[1].querySelector('b')).toBeNull()
    expect(within(items[1]).getByText('Como resolver: Escolha outra pasta.')).toBeInTheDocument()
    expect(screen.getByText('/home/ana/Vídeos/Velkar')).toHaveClass('break-all')
    expect(bridge.callsOf('run_diagnostics')).toHaveLength(1)
  })

  it('copies the service text followed by the camera line, and reports a refusal', async () => {
    const written: string[] = []
    fakeClipboard(async (text) => {
      written.push(text)
    })
    render(<HelpScreen />)
    await settle()
    await userEvent.click(screen.getByRole('button', { name: 'Copiar relatório' }))
    expect(written).toEqual([
      REPORT.text +
        '[ATENÇÃO] Câmera (opcional) — Nenhuma câmera encontrada. Sem ela você grava só a tela.\n' +
        '    Como resolver: Conecte uma webcam e confira se o seu usuário pode usá-la (grupo video).\n',
    ])
    expect(screen.getByRole('status')).toHaveTextContent(
      'Relatório copiado. Confira antes de enviar: ele mostra os caminhos das suas pastas.',
    )

    fakeClipboard(() => Promise.reject(new DOMException('no', 'NotAllowedError')))
    await userEvent.click(screen.getByRole('button', { name: 'Copiar relatório' }))
    expect(screen.getByRole('status')).toHaveTextContent('Não foi possível copiar o relatório.')
  })

  it('a failed run shows its text unchanged; a later failure keeps the earlier result', async () => {
    const again = deferred<DiagnosticsReport>()
    bridge.fail('run_diagnostics', 'Falha interna no diagnóstico: <pânico>')
    render(<HelpScreen />)
    await settle()
    expect(screen.getByRole('alert')).toHaveTextContent('Falha interna no diagnóstico: <pânico>')
    expect(screen.getByRole('button', { name: 'Copiar relatório' })).toBeDisabled()
    expect(screen.queryByTestId('diagnostics-summary')).toBeNull()

    bridge.answer('run_diagnostics', REPORT)
    await userEvent.click(screen.getByRole('button', { name: 'Verificar de novo' }))
    await settle()
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.getByTestId('diagnostics-summary')).toBeInTheDocument()

    bridge.answer('run_diagnostics', () => again.promise)
    await userEvent.click(screen.getByRole('button', { name: 'Verificar de novo' }))
    expect(screen.getByRole('button', { name: 'Verificando…' })).toBeDisabled()
    expect(screen.getByTestId('diagnostics-summary')).toBeInTheDocument()
    again.reject('Falha interna no diagnóstico: de novo')
    await settle()
    expect(screen.getByRole('alert')).toHaveTextContent('Falha interna no diagnóstico: de novo')
    expect(screen.getByTestId('diagnostics-summary')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Copiar relatório' })).toBeEnabled()
  })

  it('applies nothing before both checks are done', async () => {
    const cameras = deferred<{ kind: string }[]>()
    fakeMediaDevices(() => cameras.promise)
    render(<HelpScreen />)
    await settle()
    expect(screen.queryByTestId('diagnostics-summary')).toBeNull()
    cameras.resolve([{ kind: 'videoinput' }])
    await settle()
    expect(screen.getByText('1 câmera encontrada.')).toBeInTheDocument()
  })

  it('opens the folders and shows a folder failure beside the buttons', async () => {
    render(<HelpScreen />)
    await settle()
    await userEvent.click(screen.getByRole('button', { name: 'Abrir pasta dos logs' }))
    bridge.fail('open_folder', 'Não foi possível abrir a pasta. Ela fica em /v')
    await userEvent.click(screen.getByRole('button', { name: 'Abrir pasta das gravações' }))
    await settle()
    expect(bridge.callsOf('open_folder').map((c) => c.args)).toEqual([{ which: 'logs' }, { which: 'gravacoes' }])
    const shown = screen.getByTestId('folder-error')
    expect(shown).toHaveTextContent('Não foi possível abrir a pasta. Ela fica em /v')
    // Beside the button row, not at the top of the card.
    const buttons = screen.getByRole('button', { name: 'Abrir pasta das gravações' }).parentElement!
    expect(buttons.nextElementSibling).toBe(shown)
  })

  it('ignores answers that arrive after the screen has gone', async () => {
    const late = deferred<DiagnosticsReport>()
    bridge.answer('run_diagnostics', () => late.promise)
    const { unmount } = render(<HelpScreen />)
    unmount()
    late.resolve(REPORT)
    await settle()
    render(<HelpScreen />)
    expect(screen.getByRole('button', { name: 'Verificando…' })).toBeInTheDocument()
    expect(bridge.callsOf('run_diagnostics')).toHaveLength(2)
  })
})
