import { describe, expect, it } from 'vitest'
import { fireEvent, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { EncoderInfo, Settings, SettingsPatch } from '../../ipc/types'
import { deferred, installBridge, settle, type FakeBridge } from '../../test/fakeBridge'
import { DEFAULT_SETTINGS, encoder, settingsWith } from '../../test/fixtures'
import { encoderFamilies } from './encoderFamilies'
import { EDITED_KEYS, SettingsScreen } from './SettingsScreen'

function settingsBridge(stored: Settings = DEFAULT_SETTINGS, encoders: EncoderInfo[] = []) {
  return installBridge()
    .answer('get_settings', stored)
    .answer('get_encoders', encoders)
    .answer('update_settings', ({ patch }) => ({ ...stored, ...(patch as SettingsPatch) }))
}

async function open(bridge: FakeBridge) {
  render(<SettingsScreen />)
  await settle()
  return bridge
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement & HTMLSelectElement
const save = () => userEvent.click(screen.getByRole('button', { name: 'Salvar' }))
const sentPatches = (bridge: FakeBridge) => bridge.callsOf('update_settings').map((c) => c.args.patch as SettingsPatch)

describe('encoderFamilies', () => {
  it('keeps working families in the order they first occur', () => {
    expect(
      encoderFamilies([
        encoder('h264_nvenc', { works: false }),
        encoder('h264_qsv'),
        encoder('h264_amf'),
        encoder('libopenh264'),
        encoder('hevc_nvenc'),
        encoder('hevc_qsv'),
        encoder('libx264'),
      ]),
    ).toEqual([
      { value: 'qsv', label: 'Intel (QSV)' },
      { value: 'amf', label: 'AMD (AMF)' },
      { value: 'nvenc', label: 'NVIDIA (NVENC)' },
    ])
  })

  it('has nothing for the processor alone or an empty list', () => {
    expect(encoderFamilies([encoder('libopenh264')])).toEqual([])
    expect(encoderFamilies([])).toEqual([])
  })
})

describe('SettingsScreen', () => {
  it('shows only "Carregando…" until the record comes, then the form with the stored values', async () => {
    const record = deferred<Settings>()
    installBridge().answer('get_settings', () => record.promise).answer('get_encoders', [])
    render(<SettingsScreen />)
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Configurações')
    expect(screen.getByText('Carregando…')).toHaveClass('text-muted')
    expect(screen.queryByRole('button', { name: 'Salvar' })).toBeNull()
    record.resolve(DEFAULT_SETTINGS)
    await settle()
    expect(screen.queryByText('Carregando…')).toBeNull()
    expect(field('Pasta das gravações')).toHaveValue('/home/ana/Vídeos/Velkar')
    expect(field('Padrão do nome do arquivo')).toHaveValue('Gravacao_{date}_{time}')
    expect(field('FPS padrão')).toHaveValue('60')
    expect(field('Ajuste de sincronismo do áudio (ms)')).toHaveValue(60)
    expect(field('Avisar com menos de (MB livres)')).toHaveValue(5120)
    expect(field('Abrir o aplicativo')).toHaveValue('Ctrl+F12')
    expect(screen.getByRole('checkbox', { name: 'Minimizar para a bandeja' })).toBeChecked()
    expect(screen.getByRole('checkbox', { name: 'Iniciar com o sistema' })).not.toBeChecked()
    for (const legend of ['Limites e disco', 'Atalhos globais', 'Placa de vídeo', 'Comportamento'])
      expect(screen.getByRole('group', { name: legend })).toBeInTheDocument()
    expect(
      screen.getByText('Os destaques entram no vídeo gravado. Letras e números soltos nunca são mostrados, para não expor senhas.'),
    ).toBeInTheDocument()
    expect(within(field('Qualidade padrão')).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Baixa',
      'Média',
      'Alta',
    ])
    expect(within(field('Ao atingir o limite crítico')).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Parar e salvar a gravação',
      'Só avisar',
    ])
  })

  it('a failed load shows only its text, as an alert', async () => {
    installBridge().fail('get_settings', 'erro de banco de dados: <travado>').answer('get_encoders', [])
    render(<SettingsScreen />)
    await settle()
    expect(screen.getByRole('alert')).toHaveTextContent('erro de banco de dados: <travado>')
    expect(screen.queryByRole('button', { name: 'Salvar' })).toBeNull()
    expect(screen.queryByText('Carregando…')).toBeNull()
  })

  it('saves exactly the 22 keys in the form’s order, and shows the answered record', async () => {
    const bridge = settingsBridge(settingsWith({ container: 'avi', cameraWidth: 600 }))
    bridge.answer('update_settings', ({ patch }) => ({ ...DEFAULT_SETTINGS, ...(patch as SettingsPatch), outputDir: '/salvo' }))
    await open(bridge)
    await userEvent.clear(field('Iniciar gravação'))
    await userEvent.type(field('Iniciar gravação'), '  F8 ')
    await userEvent.selectOptions(field('FPS padrão'), '120')
    await userEvent.selectOptions(field('Ao atingir o limite crítico'), 'warn')
    await userEvent.click(screen.getByRole('checkbox', { name: 'Destacar cliques do mouse no vídeo' }))
    expect(bridge.callsOf('update_settings')).toHaveLength(0)
    await save()
    await settle()
    const [patch] = sentPatches(bridge)
    expect(Object.keys(patch)).toEqual([...EDITED_KEYS])
    expect(patch).toEqual({
      outputDir: '/home/ana/Vídeos/Velkar',
      fileNamePattern: 'Gravacao_{date}_{time}',
      defaultCodec: 'h264',
      defaultQuality: 'medium',
      defaultFps: 120,
      audioOffsetMs: 60,
      maxDurationMinutes: 0,
      maxSizeMb: 0,
      diskWarnMb: 5120,
      diskStopMb: 512,
      diskLowAction: 'warn',
      hotkeyStart: '  F8 ',
      hotkeyPause: 'F10',
      hotkeyStop: 'F11',
      hotkeyOpen: 'Ctrl+F12',
      preferredEncoder: '',
      startWithWindows: false,
      minimizeToTray: true,
      notifications: true,
      captureCursor: true,
      highlightClicks: true,
      showKeystrokes: false,
    })
    expect(screen.getByRole('status')).toHaveTextContent('Configurações salvas.')
    expect(field('Pasta das gravações')).toHaveValue('/salvo')
  })

  it('number fields take typing digit by digit; an emptied field saves 0', async () => {
    const bridge = await open(settingsBridge())
    const offset = field('Ajuste de sincronismo do áudio (ms)')
    await userEvent.clear(offset)
    await userEvent.type(offset, '-120')
    expect(offset).toHaveValue(-120)
    await userEvent.clear(field('Limite de duração (min, 0 = sem limite)'))
    await userEvent.clear(field('Limite crítico (MB livres)'))
    await userEvent.type(field('Limite crítico (MB livres)'), '1024')
    await save()
    await settle()
    expect(sentPatches(bridge)[0]).toMatchObject({ audioOffsetMs: -120, maxDurationMinutes: 0, diskStopMb: 1024 })
    expect(field('Limite de duração (min, 0 = sem limite)')).toHaveValue(0)
  })

  it('stored values without a list entry go back unchanged', async () => {
    const bridge = await open(
      settingsBridge(settingsWith({ defaultQuality: 'custom', preferredEncoder: 'amf' }), [encoder('h264_nvenc')]),
    )
    expect(field('Qualidade padrão').selectedOptions[0].textContent).toBe('Baixa')
    expect(within(field('Encoder de vídeo')).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Automático (recomendado)',
      'NVIDIA (NVENC)',
    ])
    await save()
    await settle()
    expect(sentPatches(bridge)[0]).toMatchObject({ defaultQuality: 'custom', preferredEncoder: 'amf' })
  })

  it.each([
    ['no list yet', [] as EncoderInfo[], 'Ainda detectando as placas de vídeo… reabra esta tela em instantes.'],
    ['nothing works', [encoder('h264_nvenc', { works: false })], 'Ainda detectando as placas de vídeo… reabra esta tela em instantes.'],
    ['only the processor', [encoder('libopenh264')], 'Se a placa escolhida não servir para o codec pedido, o app usa a automática.'],
  ])('encoder note with %s', async (_, encoders, note) => {
    await open(settingsBridge(DEFAULT_SETTINGS, encoders))
    expect(screen.getByText(note)).toBeInTheDocument()
    if (encoders.length === 1 && encoders[0].name === 'libopenh264')
      expect(within(field('Encoder de vídeo')).getAllByRole('option')).toHaveLength(1)
  })

  it('a failing encoder list is ignored', async () => {
    await open(settingsBridge().fail('get_encoders', 'x'))
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.getByText('Ainda detectando as placas de vídeo… reabra esta tela em instantes.')).toBeInTheDocument()
  })

  it('a refused save shows the text unchanged and keeps the edits; one save at a time', async () => {
    const answer = deferred<Settings>()
    const bridge = settingsBridge().answer('update_settings', () => answer.promise)
    await open(bridge)
    await userEvent.selectOptions(field('Codec padrão'), 'h265')
    await userEvent.type(field('Padrão do nome do arquivo'), '{Enter}')
    const button = screen.getByRole('button', { name: 'Salvar' }) as HTMLButtonElement
    expect(button).toBeDisabled()
    // Enter again while saving: nothing more is sent.
    fireEvent.submit(button.form!)
    await userEvent.type(field('Pasta das gravações'), '{Enter}')
    expect(bridge.callsOf('update_settings')).toHaveLength(1)
    answer.reject('O atalho "F9" está repetido.')
    await settle()
    expect(screen.getByRole('alert')).toHaveTextContent('O atalho "F9" está repetido.')
    expect(screen.getByRole('alert')).toHaveClass('text-accent')
    expect(field('Codec padrão')).toHaveValue('h265')
    expect(button).toBeEnabled()

    // The next save clears the status first.
    const second = deferred<Settings>()
    bridge.answer('update_settings', () => second.promise)
    await save()
    expect(screen.queryByRole('alert')).toBeNull()
    second.resolve(settingsWith({ defaultCodec: 'h265' }))
    await settle()
    expect(screen.getByRole('status')).toHaveTextContent('Configurações salvas.')
  })
})
