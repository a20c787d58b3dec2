// Every fixed text of the library screens, verbatim (typographic characters included), as a person reads it.
import { describe, expect, it } from 'vitest'
import { fireEvent, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { installBridge, settle } from '../test/fakeBridge'
import { recordingItem as item, renderAt } from '../test/library'
import { EditorScreen } from './editor/EditorScreen'
import { RecordingsScreen } from './recordings/RecordingsScreen'
import { SharingScreen } from './sharing/SharingScreen'

const expectTexts = (texts: string[]) => {
  for (const text of texts) expect(screen.getAllByText(text, { normalizer: (s) => s }).length, text).toBeGreaterThan(0)
}

describe('fixed texts', () => {
  it('recordings screen', async () => {
    installBridge()
      .answer('list_recordings', [item('a.mp4', { durationMs: 1000, thumb: 'a.jpg' }), item('b.mp4', { durationMs: 1000 })])
      .answer('prepare_recording', () => new Promise(() => {}))
    renderAt('/gravacoes', '/gravacoes', <RecordingsScreen />)
    await settle()
    await userEvent.click(screen.getByRole('button', { name: 'Reproduzir a.mp4' }))
    fireEvent.error(screen.getByLabelText('Player de a.mp4'))
    await userEvent.click(screen.getAllByRole('button', { name: 'Excluir' })[1])
    expectTexts([
      'Minhas gravações',
      'Atualizar',
      'Fechar',
      'Este formato não toca aqui.',
      'Abrir no player do sistema',
      'Gerando miniatura…',
      'Reproduzir',
      'Editar',
      'Compartilhar',
      'Mostrar na pasta',
      'Excluir',
      ' definitivamente? Não dá para desfazer.',
      'Confirmar exclusão',
      'Cancelar',
    ])
  })

  it('editor screen', async () => {
    installBridge().answer('list_recordings', [item('a.mp4')])
    renderAt('/editor?video=a.mp4', '/editor', <EditorScreen />)
    await settle()
    const video = screen.getByLabelText('Vídeo em edição')
    Object.defineProperty(video, 'duration', { value: 10 })
    fireEvent.loadedMetadata(video)
    await userEvent.click(screen.getByRole('button', { name: 'Exportar vídeo' }))
    expectTexts([
      'Editor de vídeos',
      '← Trocar vídeo',
      'Dividir no ponto atual',
      'Fica 00:00:10.0 de 00:00:10.0',
      'Trecho 1',
      '00:00:00.0 → 00:00:10.0',
      'Ir',
      'Início = atual',
      'Fim = atual',
      'Remover',
      'Dica: para tirar um pedaço do meio, divida no começo e no fim dele e remova o trecho do meio.',
      'Como exportar',
      'Exato — recodifica; corta no quadro escolhido (vários trechos)',
      'Rápido — sem recodificar; corta no keyframe mais próximo (um trecho só)',
      'Exportar vídeo',
      '0%',
      'Cancelar',
    ])
    expect(screen.getByRole('list', { name: 'Trechos mantidos' })).toBeInTheDocument()
    expect(screen.getByRole('progressbar', { name: 'Progresso da exportação' })).toBeInTheDocument()
  })

  it('editor picker and failure box', async () => {
    installBridge().answer('list_recordings', [])
    const view = renderAt('/editor', '/editor', <EditorScreen />)
    await settle()
    expectTexts(['Escolha a gravação que você quer cortar.', 'Nenhuma gravação encontrada. Grave algo primeiro.'])
    view.unmount()
    installBridge()
    renderAt('/editor?video=x.avi', '/editor', <EditorScreen />)
    fireEvent.error(screen.getByLabelText('Vídeo em edição'))
    expectTexts(['Este formato não abre no editor (use gravações em MP4).', 'Abrir no player do sistema'])
  })

  it('sharing screen and the YouTube panel', async () => {
    installBridge()
      .answer('list_recordings', [item('a.mp4')])
      .answer('youtube_status', { configured: false, connected: false, clientId: '' })
    renderAt('/compartilhar', '/compartilhar', <SharingScreen />)
    await settle()
    expectTexts([
      'Compartilhar',
      'Escolha o vídeo e o destino. O WhatsApp e o Telegram não recebem arquivo por link: o app copia o vídeo e abre o site, e você cola na conversa.',
      'Vídeo',
      'Copiar o vídeo',
      'Mostrar na pasta',
      'WhatsApp',
      'Copia o vídeo e abre o WhatsApp Web.',
      'Copiar e abrir WhatsApp',
      'Telegram',
      'Copia o vídeo e abre o Telegram Web.',
      'Copiar e abrir Telegram',
      'YouTube',
      'Defina a página de destino (a de envio de vídeo ou a do YouTube Studio do seu canal) e abra com um clique.',
      'Endereço da página no YouTube',
      'Salvar',
      'Padrão',
      'Copiar vídeo e abrir página de envio',
      'Só abrir a página',
      'Na página de envio, arraste o arquivo (use “Mostrar na pasta”) ou escolha-o pelo botão de selecionar arquivos do YouTube.',
      'Enviar direto pelo app',
      'Como conseguir o Client ID e o Client Secret (uma vez só)',
      'Client ID',
      'Client Secret',
      'Salvar credenciais',
      'O Client Secret é guardado criptografado, só para a sua conta do sistema.',
    ])
  })
})
