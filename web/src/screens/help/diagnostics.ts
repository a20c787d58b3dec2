// The diagnostics report as the help screen shows and copies it.
import type { Check, CheckStatus } from '../../ipc/types'
import { counted } from '../../lib/format'

export const STATUS_WORDS: Record<CheckStatus, string> = {
  ok: '[OK]',
  warn: '[ATENÇÃO]',
  error: '[ERRO]',
}

export const STATUS_BADGES: Record<CheckStatus, { text: string; className: string }> = {
  ok: { text: 'OK', className: 'bg-emerald-500/20 text-emerald-300' },
  warn: { text: 'Atenção', className: 'bg-amber-500/20 text-amber-300' },
  error: { text: 'Problema', className: 'bg-red-500/20 text-red-300' },
}

const CAMERA_CHECK = { id: 'cameras', title: 'Câmera (opcional)' }

/** The page's own camera check. It only counts devices: that needs no permission and opens
 *  no camera. It never fails. */
export async function checkCameras(): Promise<Check> {
  const warn = (detail: string, fix: string | null = null): Check => ({ ...CAMERA_CHECK, status: 'warn', detail, fix })
  const media = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices
  if (!media || typeof media.enumerateDevices !== 'function') {
    return warn('O navegador interno não oferece acesso a câmeras.')
  }
  let count: number
  try {
    const devices = await media.enumerateDevices()
    count = devices.filter((d) => d.kind === 'videoinput').length
  } catch {
    return warn('Não foi possível listar as câmeras.')
  }
  if (count === 0) {
    return warn(
      'Nenhuma câmera encontrada. Sem ela você grava só a tela.',
      'Conecte uma webcam e confira se o seu usuário pode usá-la (grupo video).',
    )
  }
  return {
    ...CAMERA_CHECK,
    status: 'ok',
    // The program grants its own pages the camera: nothing asks the user here.
    detail: `${counted(count, 'câmera encontrada', 'câmeras encontradas')}.`,
    fix: null,
  }
}

export function summarizeChecks(checks: readonly Check[]): { status: CheckStatus; text: string } {
  const errors = checks.filter((c) => c.status === 'error').length
  const warnings = checks.filter((c) => c.status === 'warn').length
  if (errors > 0) {
    const tail = warnings > 0 ? ` e ${counted(warnings, 'aviso', 'avisos')}` : ''
    return { status: 'error', text: `${counted(errors, 'problema', 'problemas')} para resolver${tail}` }
  }
  if (warnings > 0) return { status: 'warn', text: `Funciona, com ${counted(warnings, 'aviso', 'avisos')}` }
  return { status: 'ok', text: 'Tudo certo: o computador está pronto para gravar' }
}

/** One check as a report line, in the same form as the service's report. */
export function reportLine(check: Check): string {
  const head = `${STATUS_WORDS[check.status]} ${check.title} — ${check.detail}\n`
  return check.fix ? `${head}    Como resolver: ${check.fix}\n` : head
}
