import { describe, expect, it } from 'vitest'
import { fireEvent, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { RecordingItem } from '../../ipc/types'
import { deferred, installBridge, settle, type Deferred, type FakeBridge } from '../../test/fakeBridge'
import { recordingItem as item, renderAt } from '../../test/library'
import { RecordingsScreen } from './RecordingsScreen'

const READY = { durationMs: 61_000, thumb: '0123456789abcdef.jpg' }

function bridgeWith(list: RecordingItem[] | (() => RecordingItem[])): FakeBridge {
  return installBridge()
    .answer('list_recordings', typeof list === 'function' ? list : () => list)
    .answer('prepare_recording', ({ name }) => item(name as string, READY))
    .answer('reveal_recording', null)
    .answer('open_recording', null)
    .answer('delete_recording', null)
}

async function open() {
  const view = renderAt('/gravacoes', '/gravacoes', <RecordingsScreen />)
  await settle()
  return view
}

const card = (name: string) => screen.getByRole('heading', { name, level: 3 }).closest('article') as HTMLElement
const where = () => screen.getByTestId('where').textContent
const alertText = () => screen.queryByRole('alert')?.textContent ?? null

describe('RecordingsScreen', () => {
  it('shows only the title row before the first answer, then a card per recording', async () => {
    const answer = deferred<RecordingItem[]>()
    installBridge()
      .answer('list_recordings', () => answer.promise)
      .answer('prepare_recording', () => new Promise(() => {}))
    renderAt('/gravacoes', '/gravacoes', <RecordingsScreen />)
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Minhas gravações')
    expect(screen.getByRole('button', { name: 'Atualizar' })).toBeInTheDocument()
    expect(screen.queryByText('Nenhuma gravação encontrada na pasta de saída.')).toBeNull()
    expect(screen.queryByRole('list')).toBeNull()

    answer.resolve([
      item('Aula 1.mp4', { ...READY, sizeBytes: 1_610_612_736 }),
      item('Curta.mp4', { durationMs: 0, thumb: 'c.jpg' }),
      item('Nova.mp4'),
    ])
    await settle()
    const first = card('Aula 1.mp4')
    expect(within(first).getByRole('button', { name: 'Reproduzir Aula 1.mp4' }).querySelector('img')).toHaveAttribute(
      'src',
      'vlk-media://localhost/t%2F0123456789abcdef.jpg',
    )
    expect(within(first).getByRole('button', { name: 'Reproduzir Aula 1.mp4' }).querySelector('img')).toHaveAttribute('alt', '')
    expect(within(first).getByTestId('duration')).toHaveTextContent('00:01:01')
    expect(within(first).getByText('05/03/2025 14:07 · 1,50 GB')).toBeInTheDocument()
    expect(within(first).getByText('/home/ana/Vídeos/Velkar/Aula 1.mp4')).toHaveAttribute(
      'title',
      '/home/ana/Vídeos/Velkar/Aula 1.mp4',
    )
    expect(screen.getByRole('heading', { name: 'Aula 1.mp4' })).toHaveAttribute('title', 'Aula 1.mp4')
    expect(within(first).getAllByRole('button').map((b) => b.textContent)).toEqual([
      '00:01:01',
      'Reproduzir',
      'Mostrar na pasta',
      'Excluir',
    ])
    expect(within(first).getAllByRole('link').map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['Editar', '/editor?video=Aula%201.mp4'],
      ['Compartilhar', '/compartilhar?video=Aula%201.mp4'],
    ])
    // A zero length still has a badge; an unknown one has none, and no picture yet.
    expect(within(card('Curta.mp4')).getByTestId('duration')).toHaveTextContent('00:00:00')
    expect(within(card('Nova.mp4')).queryByTestId('duration')).toBeNull()
    expect(within(card('Nova.mp4')).getByText('Gerando miniatura…')).toBeInTheDocument()
  })

  it('prepares missing thumbnails one at a time in list order, skips failures and never asks twice in a visit', async () => {
    const pending = new Map<string, Deferred<RecordingItem>>()
    let list = [item('a.mp4'), item('b.mp4', { thumb: 'b.jpg' }), item('c.mp4'), item('d.mp4', READY)]
    const bridge = bridgeWith(() => list).answer('prepare_recording', ({ name }) => {
      const d = deferred<RecordingItem>()
      pending.set(name as string, d)
      return d.promise
    })
    await open()
    const prepared = () => bridge.callsOf('prepare_recording').map((c) => c.args.name)
    // b has a picture but no length; d has both.
    expect(prepared()).toEqual(['a.mp4'])
    pending.get('a.mp4')!.reject('Não foi possível ler o vídeo.')
    await settle()
    expect(prepared()).toEqual(['a.mp4', 'b.mp4'])
    pending.get('b.mp4')!.resolve(item('b.mp4', { durationMs: 5000, thumb: 'b.jpg' }))
    await settle()
    expect(within(card('b.mp4')).getByTestId('duration')).toHaveTextContent('00:00:05')
    expect(prepared()).toEqual(['a.mp4', 'b.mp4', 'c.mp4'])
    expect(within(card('c.mp4')).getByText('Gerando miniatura…')).toBeInTheDocument()
    pending.get('c.mp4')!.resolve(item('c.mp4', READY))
    await settle()
    expect(within(card('c.mp4')).queryByText('Gerando miniatura…')).toBeNull()
    // The failed one keeps its placeholder and no badge, and is not asked for again on "Atualizar";
    // a changed file and a new one are.
    expect(within(card('a.mp4')).getByText('Gerando miniatura…')).toBeInTheDocument()
    expect(within(card('a.mp4')).queryByTestId('duration')).toBeNull()
    list = [item('e.mp4'), item('a.mp4'), item('c.mp4', { modifiedMs: 1 }), item('d.mp4', READY)]
    await userEvent.click(screen.getByRole('button', { name: 'Atualizar' }))
    await settle()
    expect(prepared()).toEqual(['a.mp4', 'b.mp4', 'c.mp4', 'e.mp4'])
    pending.get('e.mp4')!.resolve(item('e.mp4', READY))
    await settle()
    expect(prepared()).toEqual(['a.mp4', 'b.mp4', 'c.mp4', 'e.mp4', 'c.mp4'])
  })

  it('stops preparing when the screen is left', async () => {
    const first = deferred<RecordingItem>()
    const bridge = bridgeWith([item('a.mp4'), item('b.mp4')]).answer('prepare_recording', () => first.promise)
    const view = await open()
    view.unmount()
    first.resolve(item('a.mp4', READY))
    await settle()
    expect(bridge.callsOf('prepare_recording').map((c) => c.args.name)).toEqual(['a.mp4'])
  })

  it('plays in the page through the loopback base, switches to a fresh player and falls back to the outside player', async () => {
    const bridge = bridgeWith([item('Aula 1.mp4', READY), item('Gravação ç.avi', READY)])
    bridge.mediaBase = 'http://127.0.0.1:41234/t0k3n/'
    await open()
    await userEvent.click(screen.getByRole('button', { name: 'Reproduzir Aula 1.mp4' }))
    const video = screen.getByLabelText('Player de Aula 1.mp4')
    expect(video.tagName).toBe('VIDEO')
    expect(video).toHaveAttribute('src', 'http://127.0.0.1:41234/t0k3n/v%2FAula%201.mp4')
    expect(video).toHaveAttribute('controls')
    expect((video as HTMLVideoElement).autoplay).toBe(true)
    expect(screen.getByRole('heading', { level: 2 })).toHaveTextContent('Aula 1.mp4')

    fireEvent.error(video)
    await settle()
    expect(screen.queryByLabelText('Player de Aula 1.mp4')).toBeNull()
    expect(screen.getByText('Este formato não toca aqui.')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Abrir no player do sistema' }))
    expect(bridge.callsOf('open_recording').map((c) => c.args)).toEqual([{ name: 'Aula 1.mp4' }])

    // Another recording clears the failure; its own "Reproduzir" button plays it too.
    await userEvent.click(within(card('Gravação ç.avi')).getByRole('button', { name: 'Reproduzir' }))
    const other = screen.getByLabelText('Player de Gravação ç.avi')
    expect(other).toHaveAttribute('src', 'http://127.0.0.1:41234/t0k3n/v%2FGrava%C3%A7%C3%A3o%20%C3%A7.avi')
    expect(screen.queryByText('Este formato não toca aqui.')).toBeNull()
    // A file gone from the folder since the list was read says so.
    bridge.answer('list_recordings', [item('Aula 1.mp4', READY)])
    fireEvent.error(other)
    await settle()
    expect(screen.getByText('Esta gravação não está mais na pasta das gravações.')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Abrir no player do sistema' })).toBeNull()
    await userEvent.click(screen.getByRole('button', { name: 'Fechar' }))
    expect(screen.queryByRole('heading', { level: 2 })).toBeNull()
    expect(document.querySelector('video')).toBeNull()
  })

  it('keeps one confirmation at a time and closes the player only for the deleted recording', async () => {
    let list = [item('a.mp4', READY), item('b.mp4', READY), item('c.mp4', READY)]
    const bridge = bridgeWith(() => list).answer('delete_recording', ({ name }) => {
      list = list.filter((i) => i.name !== name)
      return null
    })
    await open()
    await userEvent.click(screen.getByRole('button', { name: 'Reproduzir a.mp4' }))
    await userEvent.click(within(card('b.mp4')).getByRole('button', { name: 'Excluir' }))
    expect(screen.queryByRole('heading', { name: 'b.mp4' })).toBeNull()
    const sentence = screen.getByText(/definitivamente\?/)
    expect(sentence.textContent).toBe('Excluir b.mp4 definitivamente? Não dá para desfazer.')
    expect(sentence.querySelector('strong')).toHaveTextContent('b.mp4')
    // A second "Excluir" moves the confirmation.
    await userEvent.click(within(card('c.mp4')).getByRole('button', { name: 'Excluir' }))
    expect(screen.getAllByRole('button', { name: 'Confirmar exclusão' })).toHaveLength(1)
    expect(card('b.mp4')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Cancelar' }))
    expect(screen.queryByRole('button', { name: 'Confirmar exclusão' })).toBeNull()

    // Deleting another one leaves the player; deleting the one playing closes it.
    await userEvent.click(within(card('b.mp4')).getByRole('button', { name: 'Excluir' }))
    await userEvent.click(screen.getByRole('button', { name: 'Confirmar exclusão' }))
    await settle()
    expect(screen.queryByRole('heading', { name: 'b.mp4' })).toBeNull()
    expect(screen.getByLabelText('Player de a.mp4')).toBeInTheDocument()
    await userEvent.click(within(card('a.mp4')).getByRole('button', { name: 'Excluir' }))
    await userEvent.click(screen.getByRole('button', { name: 'Confirmar exclusão' }))
    await settle()
    expect(screen.queryByLabelText('Player de a.mp4')).toBeNull()
    expect(bridge.callsOf('delete_recording').map((c) => c.args)).toEqual([{ name: 'b.mp4' }, { name: 'a.mp4' }])
    expect(bridge.callsOf('list_recordings')).toHaveLength(3)
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['c.mp4'])
  })

  it('shows failures as text and keeps what it had; the next good list clears them', async () => {
    let fail = false
    const bridge = bridgeWith(() => {
      if (fail) throw 'erro de arquivo: <b>sem permissão</b>'
      return [item('<img src=x onerror=alert(1)>.mp4', READY)]
    })
    await open()
    const name = '<img src=x onerror=alert(1)>.mp4'
    expect(screen.getByRole('heading', { name })).toBeInTheDocument()

    fail = true
    await userEvent.click(screen.getByRole('button', { name: 'Atualizar' }))
    await settle()
    expect(alertText()).toBe('erro de arquivo: <b>sem permissão</b>')
    expect(screen.getByRole('heading', { name })).toBeInTheDocument()

    bridge.fail('delete_recording', 'Gravação não encontrada.')
    await userEvent.click(screen.getByRole('button', { name: 'Excluir' }))
    await userEvent.click(screen.getByRole('button', { name: 'Confirmar exclusão' }))
    await settle()
    expect(alertText()).toBe('Gravação não encontrada.')
    expect(screen.getByRole('button', { name: 'Confirmar exclusão' })).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Cancelar' }))

    bridge.fail('reveal_recording', 'Não foi possível abrir a pasta.')
    await userEvent.click(screen.getByRole('button', { name: 'Mostrar na pasta' }))
    await settle()
    expect(alertText()).toBe('Não foi possível abrir a pasta.')

    fail = false
    await userEvent.click(screen.getByRole('button', { name: 'Atualizar' }))
    await settle()
    expect(alertText()).toBeNull()
    expect(document.querySelector('img[src="x"]')).toBeNull()
  })

  it('says so when the folder holds no recordings', async () => {
    bridgeWith([])
    await open()
    expect(screen.getByText('Nenhuma gravação encontrada na pasta de saída.')).toBeInTheDocument()
    expect(screen.queryByRole('list')).toBeNull()
  })

  it.each([
    ['Editar', '/editor?video=Reuni%C3%A3o%20%26%20plano%20%2B%20%23.mp4'],
    ['Compartilhar', '/compartilhar?video=Reuni%C3%A3o%20%26%20plano%20%2B%20%23.mp4'],
  ])('"%s" reaches its screen with the name intact', async (label, address) => {
    bridgeWith([item('Reunião & plano + #.mp4', READY)])
    await open()
    await userEvent.click(screen.getByRole('link', { name: label }))
    expect(where()).toBe(address)
    expect(new URLSearchParams(address.split('?')[1]).get('video')).toBe('Reunião & plano + #.mp4')
  })
})
