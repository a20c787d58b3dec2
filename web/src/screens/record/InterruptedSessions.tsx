import type { OrphanSession } from '../../ipc/types'
import { ACCENT, BORDERED } from '../classes'

interface Props {
  sessions: OrphanSession[]
  recovering: boolean
  onRecover: (id: string) => void
  onDiscard: (id: string) => void
}

export function sessionLine(s: OrphanSession): string {
  const pieces = `${s.segments} ${s.segments === 1 ? 'trecho' : 'trechos'}`
  const started = s.created !== '' ? ` (iniciada em ${s.created})` : ''
  return `${s.outputName} — ${s.sizeMb} MB, ${pieces}${started}`
}

export function InterruptedSessions({ sessions, recovering, onRecover, onDiscard }: Props) {
  return (
    <section aria-label="Gravações interrompidas" className="rounded-xl border border-accent bg-surface p-4">
      <p className="text-sm font-semibold text-accent">
        {sessions.length === 1
          ? 'Foi encontrada uma gravação interrompida.'
          : `Foram encontradas ${sessions.length} gravações interrompidas.`}
      </p>
      <ul className="mt-3 flex flex-col gap-2">
        {sessions.map((s) => (
          <li key={s.id} className="flex items-center justify-between gap-4">
            <span className="min-w-0 text-sm break-words">{sessionLine(s)}</span>
            <span className="flex shrink-0 gap-2">
              <button type="button" className={ACCENT} disabled={recovering} onClick={() => onRecover(s.id)}>
                Recuperar
              </button>
              <button type="button" className={BORDERED} disabled={recovering} onClick={() => onDiscard(s.id)}>
                Descartar
              </button>
            </span>
          </li>
        ))}
      </ul>
    </section>
  )
}
