import { describe, expect, it, vi } from 'vitest'
import { screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { YOUTUBE_URL_KEY } from '../../lib/storage'
import { deferred, installBridge, settle, type FakeBridge } from '../../test/fakeBridge'
import { recordingItem as item, renderAt } from '../../test/library'
import { SharingScreen } from './SharingScreen'

const LIST = [item('Aula_final_v2.mp4', { sizeBytes: 1_610_612_736 }), item('Reunião.mp4')]
const CONNECTED = { configured: true, connected: true, clientId: '123.apps.googleusercontent.com' }

function shareBridge(account: unknown = CONNECTED): FakeBridge {
  return installBridge()
    .answer('list_recordings', LIST)
    .answer('copy_recording_to_clipboard', null)
    .answer('open_external', null)
    .answer('reveal_recording', null)
    .answer('youtube_status', account)
    .answer('youtube_save_client', null)
    .answer('youtube_connect', null)
    .answer('youtube_disconnect', null)
    .answer('youtube_upload', null)
    .answer('youtube_cancel', null)
}

async function open(entry = '/compartilhar') {
  const view = renderAt(entry, '/compartilhar', <SharingScreen />)
  await settle()
  return view
}

const button = (name: string) => screen.getByRole('button', { name })
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement
const infoText = () => screen.queryByRole('status', { name: '' })?.textContent ?? null
const alerts = () => screen.queryAllByRole('alert').map((a) => a.textContent)
const where = () => screen.getByTestId('where').textContent
const order = (bridge: FakeBridge) =>
  bridge.calls.filter((c) => ['copy_recording_to_clipboard', 'open_external'].includes(c.command)).map((c) => [c.command, c.args])

describe('SharingScreen', () => {
  it('selects the newest recording without a parameter and a chosen one replaces the query', async () => {
    shareBridge()
    await open()
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Compartilhar')
    const select = field('Vídeo') as unknown as HTMLSelectElement
    expect(select.id).toBe('video')
    expect(select.value).toBe('Aula_final_v2.mp4')
    expect([...select.options].map((o) => o.value)).toEqual(['Aula_final_v2.mp4', 'Reunião.mp4'])
    expect(screen.getByText('05/03/2025 14:07 · 1,50 GB · /home/ana/Vídeos/Velkar/Aula_final_v2.mp4')).toBeInTheDocument()
    for (const name of ['Copiar o vídeo', 'Mostrar na pasta', 'Copiar e abrir WhatsApp', 'Copiar e abrir Telegram'])
      expect(button(name)).toBeEnabled()
    await userEvent.selectOptions(select, 'Reunião.mp4')
    expect(where()).toBe('/compartilhar?video=Reuni%C3%A3o.mp4')
    expect(select.value).toBe('Reunião.mp4')
  })

  it.each([
    ['an empty "video" parameter', '/compartilhar?video=', LIST, null],
    ['an empty folder', '/compartilhar', [], 'Nenhuma gravação encontrada'],
  ])('with %s nothing is selected and only "Só abrir a página" works', async (_, entry, list, only) => {
    const bridge = shareBridge().answer('list_recordings', list)
    await open(entry)
    const select = field('Vídeo') as unknown as HTMLSelectElement
    expect(select.value).toBe('')
    if (only) expect([...select.options].map((o) => o.textContent)).toEqual([only])
    for (const name of ['Copiar o vídeo', 'Mostrar na pasta', 'Copiar e abrir WhatsApp', 'Copiar e abrir Telegram', 'Copiar vídeo e abrir página de envio'])
      expect(button(name)).toBeDisabled()
    expect(screen.queryByText('Enviar direto pelo app')).toBeNull()
    expect(bridge.callsOf('youtube_status')).toHaveLength(0)
    await userEvent.click(button('Só abrir a página'))
    await settle()
    expect(order(bridge)).toEqual([['open_external', { url: 'https://www.youtube.com/upload' }]])
    expect(infoText()).toBe('YouTube aberto no navegador.')
  })

  it('a failed list shows its text, leaves the selector empty and the recording buttons disabled', async () => {
    shareBridge().fail('list_recordings', 'Pasta das gravações inacessível.')
    await open()
    expect(alerts()).toEqual(['Pasta das gravações inacessível.'])
    expect((field('Vídeo') as unknown as HTMLSelectElement).options).toHaveLength(0)
    expect(button('Copiar o vídeo')).toBeDisabled()
  })

  it.each([
    ['Copiar e abrir WhatsApp', 'WhatsApp', 'https://web.whatsapp.com/'],
    ['Copiar e abrir Telegram', 'Telegram', 'https://web.telegram.org/a/'],
    ['Copiar vídeo e abrir página de envio', 'YouTube', 'https://www.youtube.com/upload'],
  ])('"%s" copies first, then opens the site', async (label, site, url) => {
    const bridge = shareBridge()
    await open('/compartilhar?video=Reuni%C3%A3o.mp4')
    await userEvent.click(button(label))
    await settle()
    expect(order(bridge)).toEqual([
      ['copy_recording_to_clipboard', { name: 'Reunião.mp4' }],
      ['open_external', { url }],
    ])
    expect(infoText()).toBe(`Vídeo copiado. No ${site}, abra a conversa e cole com Ctrl+V.`)
  })

  it('a failed copy opens nothing; a failed open after a copy shows the open failure; each action clears the last message', async () => {
    const bridge = shareBridge().fail('copy_recording_to_clipboard', 'Não foi possível copiar o arquivo: sem espaço.')
    await open()
    await userEvent.click(button('Copiar e abrir WhatsApp'))
    await settle()
    expect(alerts()).toEqual(['Não foi possível copiar o arquivo: sem espaço.'])
    expect(order(bridge).map(([c]) => c)).toEqual(['copy_recording_to_clipboard'])

    bridge.answer('copy_recording_to_clipboard', null).fail('open_external', 'Só são aceitos endereços do YouTube, WhatsApp e Telegram.')
    await userEvent.click(button('Copiar e abrir Telegram'))
    await settle()
    expect(alerts()).toEqual(['Só são aceitos endereços do YouTube, WhatsApp e Telegram.'])
    expect(infoText()).toBeNull()

    await userEvent.click(button('Copiar o vídeo'))
    await settle()
    expect(alerts()).toEqual([])
    expect(infoText()).toBe('Vídeo copiado. Cole (Ctrl+V) onde quiser anexar.')

    bridge.fail('reveal_recording', 'Gravação não encontrada.')
    await userEvent.click(button('Mostrar na pasta'))
    await settle()
    expect(alerts()).toEqual(['Gravação não encontrada.'])
    expect(bridge.callsOf('reveal_recording').map((c) => c.args)).toEqual([{ name: 'Aula_final_v2.mp4' }])
  })

  it('keeps one YouTube page: validated on "Salvar", stored trimmed, open buttons only without unsaved edits', async () => {
    const bridge = shareBridge()
    localStorage.setItem(YOUTUBE_URL_KEY, 'https://studio.youtube.com/channel/UC1')
    await open()
    const url = field('Endereço da página no YouTube')
    expect(url.id).toBe('yt-url')
    expect(url).toHaveAttribute('inputmode', 'url')
    expect(url.value).toBe('https://studio.youtube.com/channel/UC1')
    expect(button('Salvar')).toBeDisabled()
    expect(button('Só abrir a página')).toBeEnabled()

    await userEvent.click(button('Padrão'))
    expect(url.value).toBe('https://www.youtube.com/upload')
    expect(button('Só abrir a página')).toBeDisabled()
    expect(button('Copiar vídeo e abrir página de envio')).toBeDisabled()
    expect(localStorage.getItem(YOUTUBE_URL_KEY)).toBe('https://studio.youtube.com/channel/UC1')

    await userEvent.clear(url)
    await userEvent.type(url, 'http://www.youtube.com/upload')
    await userEvent.click(button('Salvar'))
    expect(alerts()).toEqual(['O endereço precisa começar com https://'])
    expect(url).toHaveAttribute('aria-invalid', 'true')
    expect(url.value).toBe('http://www.youtube.com/upload')
    expect(localStorage.getItem(YOUTUBE_URL_KEY)).toBe('https://studio.youtube.com/channel/UC1')
    // The message changes only on "Salvar".
    await userEvent.type(url, 'x')
    expect(alerts()).toEqual(['O endereço precisa começar com https://'])

    await userEvent.clear(url)
    await userEvent.type(url, '  https://youtu.be/abc  ')
    await userEvent.click(button('Salvar'))
    expect(alerts()).toEqual([])
    expect(url).toHaveAttribute('aria-invalid', 'false')
    expect(url.value).toBe('https://youtu.be/abc')
    expect(localStorage.getItem(YOUTUBE_URL_KEY)).toBe('https://youtu.be/abc')
    expect(infoText()).toBe('Endereço do YouTube salvo.')
    await userEvent.click(button('Só abrir a página'))
    await settle()
    expect(order(bridge)).toEqual([['open_external', { url: 'https://youtu.be/abc' }]])
  })

  it('a complaint about the address goes once the field is back at a valid one, even with "Salvar" disabled', async () => {
    shareBridge()
    await open()
    const url = field('Endereço da página no YouTube')
    await userEvent.clear(url)
    await userEvent.type(url, 'http://www.youtube.com/upload')
    await userEvent.click(button('Salvar'))
    expect(alerts()).toEqual(['O endereço precisa começar com https://'])
    await userEvent.click(button('Padrão'))
    expect(url.value).toBe('https://www.youtube.com/upload')
    expect(button('Salvar')).toBeDisabled()
    expect(alerts()).toEqual([])
    expect(url).toHaveAttribute('aria-invalid', 'false')
  })

  it('the answers at the foot of the screen are brought into sight, the failure with the focus', async () => {
    const scroll = vi.fn()
    Element.prototype.scrollIntoView = scroll
    const bridge = shareBridge()
    await open()
    await userEvent.click(button('Copiar e abrir WhatsApp'))
    await settle()
    expect(scroll.mock.contexts.at(-1)).toBe(screen.getByRole('status'))
    // The same answer to a second press is shown again.
    scroll.mockClear()
    await userEvent.click(button('Copiar e abrir WhatsApp'))
    await settle()
    expect(scroll.mock.contexts.at(-1)).toBe(screen.getByRole('status'))
    bridge.fail('copy_recording_to_clipboard', 'Não foi possível copiar o arquivo: arquivo não encontrado')
    await userEvent.click(button('Copiar e abrir Telegram'))
    await settle()
    const alert = screen.getByRole('alert')
    expect(scroll.mock.contexts.at(-1)).toBe(alert)
    expect(alert).toHaveFocus()
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView
  })

  it('a stored page that is not an address still goes only to open_external, never into a link', async () => {
    const bridge = shareBridge()
    localStorage.setItem(YOUTUBE_URL_KEY, 'javascript:alert(1)')
    await open()
    expect(document.querySelector('a[href^="javascript"]')).toBeNull()
    await userEvent.click(button('Só abrir a página'))
    await settle()
    expect(order(bridge)).toEqual([['open_external', { url: 'javascript:alert(1)' }]])
  })
})

describe('YouTubePanel', () => {
  it('shows only "Carregando…" until the account is known, also when it cannot be read', async () => {
    const status = deferred<unknown>()
    shareBridge().answer('youtube_status', () => status.promise)
    await open()
    expect(screen.getByText('Carregando…')).toBeInTheDocument()
    expect(screen.queryByText('Enviar direto pelo app')).toBeNull()
    status.reject('Falha ao ler as credenciais.')
    await settle()
    expect(screen.getByText('Carregando…')).toBeInTheDocument()
    expect(alerts()).toEqual([])
  })

  it('saves credentials, connects, and switches views with the account state', async () => {
    let account = { configured: false, connected: false, clientId: '' }
    const connected = deferred<null>()
    const bridge = shareBridge()
      .answer('youtube_status', () => account)
      .answer('youtube_save_client', ({ clientId }) => {
        account = { configured: true, connected: false, clientId: clientId as string }
        return null
      })
      .answer('youtube_connect', () => connected.promise)
    await open()
    expect(screen.getByText('Enviar direto pelo app')).toBeInTheDocument()
    const help = screen.getByText('Como conseguir o Client ID e o Client Secret (uma vez só)').closest('details')!
    expect(help.open).toBe(false)
    expect(within(help).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'No Google Cloud Console, crie um projeto e ative a YouTube Data API v3.',
      'Em “Tela de consentimento OAuth”, escolha “Externo” e adicione o seu e-mail como usuário de teste.',
      'Em “Credenciais”, crie um ID do cliente OAuth do tipo Aplicativo para computador.',
      'Cole abaixo o Client ID e o Client Secret.',
    ])
    expect([...help.querySelectorAll('strong')].map((s) => s.textContent)).toEqual([
      'YouTube Data API v3',
      'ID do cliente OAuth',
      'Aplicativo para computador',
      'privados',
    ])
    expect(screen.getByText('O Client Secret é guardado criptografado, só para a sua conta do sistema.')).toBeInTheDocument()
    expect(field('Client ID').id).toBe('yt-client-id')
    expect(field('Client Secret')).toHaveAttribute('type', 'password')
    expect(field('Client Secret')).toHaveAttribute('autocomplete', 'off')
    expect(screen.queryByRole('button', { name: 'Cancelar' })).toBeNull()

    await userEvent.type(field('Client ID'), 'meu-id')
    expect(button('Salvar credenciais')).toBeDisabled()
    await userEvent.type(field('Client Secret'), '   ')
    expect(button('Salvar credenciais')).toBeDisabled()
    await userEvent.clear(field('Client Secret'))
    await userEvent.type(field('Client Secret'), ' s3gr3do ')
    await userEvent.click(button('Salvar credenciais'))
    await settle()
    expect(bridge.callsOf('youtube_save_client').map((c) => c.args)).toEqual([{ clientId: 'meu-id', clientSecret: ' s3gr3do ' }])

    // Connect view; editing the credentials shows the form with the stored id and "Cancelar".
    await userEvent.click(button('Alterar credenciais'))
    expect(field('Client ID').value).toBe('meu-id')
    expect(field('Client Secret').value).toBe('')
    await userEvent.click(button('Cancelar'))
    await userEvent.click(button('Conectar conta do YouTube'))
    expect(button('Aguardando você autorizar no navegador…')).toBeDisabled()
    expect(button('Alterar credenciais')).toBeDisabled()
    account = { ...account, connected: true }
    connected.resolve(null)
    await settle()
    expect(field('Título').value).toBe('Aula final v2')
    expect(bridge.callsOf('youtube_status')).toHaveLength(3)
  })

  it('a failed connect shows its text, reads the account again and gives the button back', async () => {
    const bridge = shareBridge({ configured: true, connected: false, clientId: 'id' }).fail(
      'youtube_connect',
      'A autorização não foi concluída.',
    )
    await open()
    await userEvent.click(button('Conectar conta do YouTube'))
    await settle()
    expect(alerts()).toEqual(['A autorização não foi concluída.'])
    expect(button('Conectar conta do YouTube')).toBeEnabled()
    expect(bridge.callsOf('youtube_status')).toHaveLength(2)
    // The next command clears it; the screen's own error line is untouched throughout.
    bridge.answer('youtube_connect', null)
    await userEvent.click(button('Conectar conta do YouTube'))
    await settle()
    expect(alerts()).toEqual([])
  })

  it('without a browser the sign-in shows the address to open by hand while it waits', async () => {
    const connected = deferred<null>()
    const bridge = shareBridge({ configured: true, connected: false, clientId: 'id' }).answer(
      'youtube_connect',
      () => connected.promise,
    )
    await open()
    await userEvent.click(button('Conectar conta do YouTube'))
    const message =
      'Não foi possível abrir o navegador: nenhum navegador está definido como padrão neste computador. ' +
      'Abra o endereço abaixo em um navegador deste computador para conectar.'
    const url = 'https://accounts.google.com/o/oauth2/v2/auth?client_id=id&state=abc'
    bridge.emit('youtube://login-url', { url, message })
    await settle()
    expect(alerts()).toEqual([message + url])
    expect(screen.getByText(url)).toHaveClass('select-all')
    connected.resolve(null)
    await settle()
    expect(alerts()).toEqual([])
    expect(screen.queryByText(url)).toBeNull()
  })

  it('uploads with progress, cancels without waiting, and shows the result and the failures apart', async () => {
    const bridge = shareBridge()
    const cancelled = deferred<null>()
    bridge.answer('youtube_cancel', () => cancelled.promise)
    await open()
    expect(field('Título')).toHaveAttribute('maxlength', '100')
    expect(field('Descrição')).toHaveAttribute('maxlength', '5000')
    expect((field('Visibilidade') as unknown as HTMLSelectElement).value).toBe('private')
    await userEvent.clear(field('Título'))
    expect(button('Enviar ao YouTube')).toBeDisabled()
    await userEvent.type(field('Título'), '  Aula <final>  ')
    await userEvent.type(field('Descrição'), 'Parte 1')
    await userEvent.selectOptions(field('Visibilidade'), 'Não listado')
    await userEvent.click(button('Enviar ao YouTube'))
    expect(bridge.callsOf('youtube_upload').map((c) => c.args)).toEqual([
      { name: 'Aula_final_v2.mp4', title: '  Aula <final>  ', description: 'Parte 1', privacy: 'unlisted' },
    ])
    const bar = screen.getByRole('progressbar', { name: 'Progresso do envio' })
    expect(screen.getByText('0%')).toBeInTheDocument()
    for (const f of ['Título', 'Descrição', 'Visibilidade']) expect(field(f)).toBeDisabled()
    expect(button('Enviar ao YouTube')).toBeDisabled()
    expect(screen.queryByRole('button', { name: 'Desconectar' })).toBeNull()
    bridge.emit('youtube://progress', { sentBytes: 5_505_024, totalBytes: 16_515_072 })
    expect(screen.getByText('33% · 5,3 MB de 15,8 MB')).toBeInTheDocument()
    expect(bar).toHaveAttribute('aria-valuenow', '33')
    bridge.emit('youtube://progress', { sentBytes: 20, totalBytes: 10 })
    expect(screen.getByText('100% · 1 KB de 1 KB')).toBeInTheDocument()
    bridge.emit('youtube://progress', { sentBytes: 20, totalBytes: 0 })
    expect(screen.getByText('0%')).toBeInTheDocument()
    await userEvent.click(button('Cancelar envio'))
    expect(bridge.callsOf('youtube_cancel')).toHaveLength(1)
    bridge.emit('youtube://error', 'Envio cancelado.')
    expect(alerts()).toEqual(['Envio cancelado.'])
    expect(field('Título')).toBeEnabled()

    await userEvent.click(button('Enviar ao YouTube'))
    bridge.emit('youtube://done', { videoId: 'abc123', url: 'https://youtu.be/abc123', studioUrl: 'https://studio.youtube.com/video/abc123/edit' })
    const done = screen.getByText('Enviado! O YouTube ainda processa o vídeo.').closest('[role=status]') as HTMLElement
    expect(done.querySelector('a')).toBeNull()
    await userEvent.click(within(done).getByRole('button', { name: 'Abrir no YouTube' }))
    const noBrowser = 'erro de arquivo: nenhum navegador está definido como padrão neste computador'
    bridge.fail('open_external', noBrowser)
    await userEvent.click(within(done).getByRole('button', { name: 'Abrir no Studio' }))
    await settle()
    expect(bridge.callsOf('open_external').map((c) => c.args.url)).toEqual([
      'https://youtu.be/abc123',
      'https://studio.youtube.com/video/abc123/edit',
    ])
    // A page that could not open says why; the result stays.
    expect(alerts()).toEqual([noBrowser])
    expect(done).toBeInTheDocument()

    // A refused upload goes to the upload line; disconnecting to "parado" and the connect view.
    bridge.fail('youtube_upload', 'O título não pode passar de 100 caracteres.')
    await userEvent.click(button('Enviar ao YouTube'))
    await settle()
    expect(alerts()).toEqual(['O título não pode passar de 100 caracteres.'])
    bridge.answer('youtube_status', { ...CONNECTED, connected: false })
    await userEvent.click(button('Desconectar'))
    await settle()
    expect(alerts()).toEqual([])
    expect(button('Conectar conta do YouTube')).toBeEnabled()
  })

  it('a progress event starts showing the upload whatever the state; a failed disconnect goes to the panel line', async () => {
    const bridge = shareBridge().fail('youtube_disconnect', 'Não foi possível desconectar.')
    await open()
    bridge.emit('youtube://progress', { sentBytes: 0, totalBytes: 100 })
    expect(screen.getByRole('progressbar', { name: 'Progresso do envio' })).toBeInTheDocument()
    bridge.emit('youtube://error', 'A conexão caiu.')
    await userEvent.click(button('Desconectar'))
    await settle()
    expect(alerts()).toEqual(['A conexão caiu.', 'Não foi possível desconectar.'])
  })

  it('a new recording resets the title only; description, privacy and upload status stay', async () => {
    const bridge = shareBridge()
    await open()
    await userEvent.clear(field('Título'))
    await userEvent.type(field('Título'), 'Outro título')
    await userEvent.type(field('Descrição'), 'texto')
    await userEvent.selectOptions(field('Visibilidade'), 'Público')
    bridge.emit('youtube://error', 'Cota do YouTube esgotada.')
    await userEvent.selectOptions(field('Vídeo'), 'Reunião.mp4')
    expect(field('Título').value).toBe('Reunião')
    expect(field('Descrição').value).toBe('texto')
    expect((field('Visibilidade') as unknown as HTMLSelectElement).value).toBe('public')
    expect(alerts()).toEqual(['Cota do YouTube esgotada.'])
    // One panel throughout: the account was read once.
    expect(bridge.callsOf('youtube_status')).toHaveLength(1)
  })

  it('drops a subscription confirmed after the panel has gone', async () => {
    const bridge = shareBridge()
    bridge.holdListens = true
    const view = await open()
    view.unmount()
    bridge.releaseListens()
    await settle()
    const events = ['youtube://progress', 'youtube://done', 'youtube://error', 'youtube://login-url']
    for (const event of events) expect(bridge.listenerCount(event)).toBe(0)
    expect(bridge.unlistens.sort()).toEqual([...events].sort())
  })
})
