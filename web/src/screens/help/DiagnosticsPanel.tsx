import { useCallback, useEffect, useState } from 'react'
import { openFolder, runDiagnostics } from '../../ipc/commands'
import type { Check, DiagnosticsReport } from '../../ipc/types'
import { useAlive } from '../../lib/hooks'
import { checkCameras, reportLine, summarizeChecks } from './diagnostics'
import { StatusBadge } from './StatusBadge'

const BUTTON =
  'rounded-md border border-border px-3 py-1.5 text-sm transition-colors hover:bg-white/10 disabled:opacity-50'

export const CARD = 'scroll-mt-4 rounded-xl border border-border bg-surface p-4'

export function DiagnosticsPanel() {
  const alive = useAlive()
  const [result, setResult] = useState<DiagnosticsReport | null>(null)
  const [cameraCheck, setCameraCheck] = useState<Check | null>(null)
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [notice, setNotice] = useState<string | null>(null)
  const [folderError, setFolderError] = useState<string | null>(null)

  const run = useCallback(async () => {
    setBusy(true)
    setError(null)
    setNotice(null)
    // Both checks run side by side; neither is applied before both are done.
    const [service, camera] = await Promise.allSettled([runDiagnostics(), checkCameras()])
    if (!alive.current) return
    if (service.status === 'fulfilled') {
      setResult(service.value)
      setCameraCheck(camera.status === 'fulfilled' ? camera.value : null)
    } else {
      // An earlier result stays on screen.
      setError(String(service.reason))
    }
    setBusy(false)
  }, [alive])

  useEffect(() => {
    void run()
  }, [run])

  const copyReport = async () => {
    if (!result) return
    const text = result.text + (cameraCheck ? reportLine(cameraCheck) : '')
    let copied = false
    try {
      await navigator.clipboard.writeText(text)
      copied = true
    } catch {
      copied = false
    }
    if (!alive.current) return
    setNotice(
      copied
        ? 'Relatório copiado. Confira antes de enviar: ele mostra os caminhos das suas pastas.'
        : 'Não foi possível copiar o relatório.',
    )
  }

  // A folder that cannot be opened is told beside its buttons, not at the top of the card.
  const open = (which: 'logs' | 'gravacoes') => {
    setFolderError(null)
    openFolder(which).catch((text: string) => {
      if (alive.current) setFolderError(String(text))
    })
  }

  const shown = result ? [...result.checks, ...(cameraCheck ? [cameraCheck] : [])] : []
  const summary = result ? summarizeChecks(shown) : null

  return (
    <section id="diagnostico" className={CARD}>
      <div className="flex items-center justify-between gap-4">
        <h2 className="text-lg font-semibold">Diagnóstico do sistema</h2>
        <button type="button" className={BUTTON} disabled={busy} onClick={() => void run()}>
          {busy ? 'Verificando…' : 'Verificar de novo'}
        </button>
      </div>
      <p className="mt-1 text-sm text-muted">
        Confere se o computador está pronto para gravar e diz o que fazer quando algo não está.
      </p>
      {error !== null && (
        <p role="alert" className="mt-3 text-sm text-accent">
          {error}
        </p>
      )}
      {summary && (
        <p className="mt-3 text-sm font-semibold" data-testid="diagnostics-summary">
          <StatusBadge status={summary.status} /> {summary.text}
        </p>
      )}
      <ul aria-label="Resultado das conferências" className="mt-3 flex flex-col gap-2">
        {shown.map((check) => (
          <li key={check.id} className="rounded-lg border border-border p-3">
            <div className="flex items-center gap-2">
              <StatusBadge status={check.status} />
              <span className="font-semibold">{check.title}</span>
            </div>
            <p className="mt-1 text-sm text-muted">{check.detail}</p>
            {check.fix && <p className="mt-1 text-sm text-text">{`Como resolver: ${check.fix}`}</p>}
          </li>
        ))}
      </ul>
      {result && (
        <dl className="mt-4 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-xs">
          {result.info.map(([label, value], i) => (
            <div key={i} className="contents">
              <dt className="text-muted">{label}</dt>
              <dd className="break-all text-text">{value}</dd>
            </div>
          ))}
        </dl>
      )}
      <div className="mt-4 flex flex-wrap gap-2">
        <button type="button" className={BUTTON} disabled={!result} onClick={() => void copyReport()}>
          Copiar relatório
        </button>
        <button type="button" className={BUTTON} onClick={() => open('logs')}>
          Abrir pasta dos logs
        </button>
        <button type="button" className={BUTTON} onClick={() => open('gravacoes')}>
          Abrir pasta das gravações
        </button>
      </div>
      {folderError !== null && (
        <p role="alert" className="mt-2 text-sm text-accent" data-testid="folder-error">
          {folderError}
        </p>
      )}
      {notice !== null && (
        <p role="status" className="mt-2 text-xs text-muted">
          {notice}
        </p>
      )}
    </section>
  )
}
