import type { RecordingRequest, Settings, SourceRequest } from '../../ipc/types'

export type SourceKind = 'monitor' | 'window' | 'region'

export interface RegionTexts {
  x: string
  y: string
  width: string
  height: string
}

export interface SourceChoice {
  kind: SourceKind
  monitor: number
  window: string
  region: RegionTexts
}

export type BuiltRequest = { request: RecordingRequest } | { error: string }

const DIGITS = /^[0-9]+$/

/** The request of "Iniciar gravação", or the message of the first check that fails. The page
 *  checks only the form of the region; its bounds are the engine's to refuse. */
export function buildRecordingRequest(settings: Settings | null, choice: SourceChoice): BuiltRequest {
  if (!settings) return { error: 'Configurações ainda não carregadas.' }
  let source: SourceRequest
  if (choice.kind === 'monitor') {
    source = { kind: 'monitor', index: choice.monitor }
  } else if (choice.kind === 'window') {
    if (choice.window === '') return { error: 'Escolha uma janela para gravar.' }
    source = { kind: 'window', hwnd: choice.window }
  } else {
    const texts = [choice.region.x, choice.region.y, choice.region.width, choice.region.height].map((t) => t.trim())
    if (!texts.every((t) => DIGITS.test(t)))
      return { error: 'Preencha X, Y, largura e altura da região com números.' }
    const [x, y, width, height] = texts.map((t) => Number.parseInt(t, 10))
    if (width % 2 !== 0 || height % 2 !== 0) return { error: 'Largura e altura da região devem ser números pares.' }
    source = { kind: 'region', monitor: choice.monitor, x, y, width, height }
  }
  return {
    request: {
      source,
      fps: settings.defaultFps,
      codec: settings.defaultCodec,
      quality: settings.defaultQuality,
      cursor: settings.captureCursor,
    },
  }
}
