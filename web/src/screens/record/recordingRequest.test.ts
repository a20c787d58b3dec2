// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { DEFAULT_SETTINGS, settingsWith } from '../../test/fixtures'
import { buildRecordingRequest, type SourceChoice } from './recordingRequest'

const choice = (over: Partial<SourceChoice>): SourceChoice => ({
  kind: 'monitor',
  monitor: 1,
  window: '',
  region: { x: '0', y: '0', width: '1280', height: '720' },
  ...over,
})
const region = (x: string, y: string, width: string, height: string) => choice({ kind: 'region', region: { x, y, width, height } })

const NUMBERS = 'Preencha X, Y, largura e altura da região com números.'
const EVEN = 'Largura e altura da região devem ser números pares.'

describe('buildRecordingRequest', () => {
  it('takes fps, codec, quality and cursor from the settings of the moment', () => {
    const settings = settingsWith({ defaultFps: 30, defaultCodec: 'h265', defaultQuality: 'custom', captureCursor: false })
    expect(buildRecordingRequest(settings, choice({}))).toEqual({
      request: { source: { kind: 'monitor', index: 1 }, fps: 30, codec: 'h265', quality: 'custom', cursor: false },
    })
  })

  it.each([
    ['no settings yet', null, choice({}), 'Configurações ainda não carregadas.'],
    // Settings are checked first, even when the source is also incomplete.
    ['no settings and no window', null, choice({ kind: 'window' }), 'Configurações ainda não carregadas.'],
    ['no window chosen', DEFAULT_SETTINGS, choice({ kind: 'window' }), 'Escolha uma janela para gravar.'],
    ['a minus sign', DEFAULT_SETTINGS, region('-10', '0', '640', '480'), NUMBERS],
    ['decimals', DEFAULT_SETTINGS, region('0', '1.5', '640', '480'), NUMBERS],
    ['a blank inside', DEFAULT_SETTINGS, region('0', '0', '6 40', '480'), NUMBERS],
    ['an empty field', DEFAULT_SETTINGS, region('0', '0', '640', ''), NUMBERS],
    ['non-ASCII digits', DEFAULT_SETTINGS, region('٣', '0', '640', '480'), NUMBERS],
    ['an odd width', DEFAULT_SETTINGS, region('0', '0', '1279', '720'), EVEN],
    ['an odd height', DEFAULT_SETTINGS, region('0', '0', '1280', '721'), EVEN],
    // Form before parity: the first failing check wins.
    ['odd and not a number', DEFAULT_SETTINGS, region('x', '0', '1279', '720'), NUMBERS],
  ])('%s: %s', (_, settings, source, message) => {
    expect(buildRecordingRequest(settings, source)).toEqual({ error: message })
  })

  it('accepts blanks around the digits and sends whole numbers; bounds are the engine’s', () => {
    expect(buildRecordingRequest(DEFAULT_SETTINGS, region(' 10 ', '007', '99998', '2'))).toEqual({
      request: {
        source: { kind: 'region', monitor: 1, x: 10, y: 7, width: 99998, height: 2 },
        fps: 60,
        codec: 'h264',
        quality: 'medium',
        cursor: true,
      },
    })
  })

  it('a chosen window travels as its handle text', () => {
    const built = buildRecordingRequest(DEFAULT_SETTINGS, choice({ kind: 'window', window: '18874375' }))
    expect(built).toMatchObject({ request: { source: { kind: 'window', hwnd: '18874375' } } })
  })
})
