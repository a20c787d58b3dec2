import { useEffect, useRef, useState, type MouseEvent } from 'react'
import { Link } from 'react-router'
import { subscribe } from '../../ipc/bridge'
import { cancelExport, openRecording, revealRecording, startExport } from '../../ipc/commands'
import { onEditorDone, onEditorError, onEditorProgress } from '../../ipc/events'
import { videoSrc } from '../../ipc/schemes'
import type { ExportMode, Segment } from '../../ipc/types'
import { formatTenths } from '../../lib/format'
import { useAlive, useReveal } from '../../lib/hooks'
import { ALERT, OUTLINED, TILE } from '../classes'
import { editorLink } from '../recordings/links'
import { missingFromFolder, NOT_IN_FOLDER } from '../recordings/presence'
import {
  initialSegments,
  keptTotalMs,
  removeSegment,
  setSegmentEnd,
  setSegmentStart,
  splitSegment,
} from './cutList'

export type ExportStatus =
  | { kind: 'parado' }
  | { kind: 'rodando'; percent: number }
  | { kind: 'pronto'; name: string }
  | { kind: 'erro'; text: string }

const ignore = () => {}

/** Share of the timeline's width, as a CSS length. */
const share = (ms: number, durationMs: number) => `${(ms / durationMs) * 100}%`

export function SegmentEditor({ name, onBack }: { name: string; onBack: () => void }) {
  const alive = useAlive()
  const video = useRef<HTMLVideoElement>(null)
  const [durationMs, setDurationMs] = useState(0)
  const [positionMs, setPositionMs] = useState(0)
  const [segments, setSegments] = useState<Segment[]>([])
  const [chosenMode, setChosenMode] = useState<ExportMode>('exact')
  const [loadFailed, setLoadFailed] = useState<false | 'format' | 'gone'>(false)
  const [status, setStatus] = useState<ExportStatus>({ kind: 'parado' })
  // Opening the folder or the system's player can fail (no file manager, no player): the press is answered
  // with the reason and where the file is, rather than seem to do nothing.
  const [openFailure, setOpenFailure] = useState<{ text: string } | null>(null)
  const openFailureRef = useReveal<HTMLParagraphElement>(openFailure, { focus: true })
  const opening = (call: Promise<unknown>) => {
    setOpenFailure(null)
    call.catch((text: string) => alive.current && setOpenFailure({ text }))
  }

  // Any export's events count, also one started before this editor was shown.
  useEffect(() => {
    const stops = [
      subscribe(onEditorProgress, (percent) =>
        setStatus((s) => (s.kind === 'rodando' ? { kind: 'rodando', percent } : s)),
      ),
      subscribe(onEditorDone, (file) => setStatus({ kind: 'pronto', name: file })),
      subscribe(onEditorError, (text) => setStatus({ kind: 'erro', text })),
    ]
    return () => stops.forEach((stop) => stop())
  }, [])

  /** The player's position at the moment of a press, in whole milliseconds. */
  const now = () => Math.round((video.current?.currentTime ?? 0) * 1000)
  const seek = (ms: number) => {
    if (video.current) video.current.currentTime = ms / 1000
  }

  const onMetadata = () => {
    const seconds = video.current?.duration ?? NaN
    // A stream without a known length cannot be cut: it gets no timeline and no ranges.
    const d = Number.isFinite(seconds) ? Math.round(seconds * 1000) : 0
    setDurationMs(d)
    setSegments(initialSegments(d))
  }

  const onTimeline = (e: MouseEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect()
    if (box.width <= 0) return
    seek(Math.round(((e.clientX - box.left) / box.width) * durationMs))
  }

  const exportVideo = () => {
    const mode: ExportMode = segments.length > 1 ? 'exact' : chosenMode
    setStatus({ kind: 'rodando', percent: 0 })
    setOpenFailure(null)
    startExport(name, segments, mode).catch((text: string) => alive.current && setStatus({ kind: 'erro', text }))
  }

  const running = status.kind === 'rodando'
  // The result of an export shows under everything else: it is brought into sight when it comes.
  const errorRef = useReveal<HTMLParagraphElement>(status.kind === 'erro' ? status : null, { focus: true })
  const doneRef = useReveal<HTMLDivElement>(status.kind === 'pronto' ? status : null)
  const several = segments.length > 1
  const effectiveMode: ExportMode = several ? 'exact' : chosenMode

  return (
    <div className="flex flex-col gap-5">
      <div className="flex items-center gap-3">
        <button type="button" className={`${OUTLINED} shrink-0`} onClick={onBack} disabled={running}>
          ← Trocar vídeo
        </button>
        <span className="min-w-0 truncate text-sm text-muted" title={name}>
          {name}
        </span>
      </div>

      {loadFailed ? (
        <div className="flex flex-col items-start gap-3 rounded-xl bg-surface p-4">
          {loadFailed === 'gone' ? (
            <p className="text-sm text-muted">{NOT_IN_FOLDER}</p>
          ) : (
            <>
              <p className="text-sm text-muted">Este formato não abre no editor (use gravações em MP4).</p>
              <button type="button" className={OUTLINED} onClick={() => opening(openRecording(name))}>
                Abrir no player do sistema
              </button>
            </>
          )}
        </div>
      ) : (
        <>
          <video
            ref={video}
            controls
            preload="auto"
            aria-label="Vídeo em edição"
            src={videoSrc(name)}
            onLoadedMetadata={onMetadata}
            onTimeUpdate={() => setPositionMs(now())}
            onError={() => {
              void missingFromFolder(name).then((gone) => alive.current && setLoadFailed(gone ? 'gone' : 'format'))
            }}
            className="aspect-video w-full rounded-xl bg-black"
          />

          {durationMs > 0 && (
            <>
              <div
                data-testid="timeline"
                onClick={onTimeline}
                className="relative h-10 w-full cursor-pointer overflow-hidden rounded-lg border border-border bg-bg"
              >
                {segments.map((s, i) => (
                  <div
                    key={`${s.startMs}-${s.endMs}`}
                    data-testid="timeline-segment"
                    // A cut between two pieces that touch is a dark line, so every piece shows on its own.
                    className={`absolute inset-y-0 bg-accent/50 ${i > 0 && segments[i - 1].endMs === s.startMs ? 'border-l-2 border-bg' : ''}`}
                    style={{ left: share(s.startMs, durationMs), width: share(s.endMs - s.startMs, durationMs) }}
                  />
                ))}
                <div
                  data-testid="playhead"
                  className="absolute inset-y-0 w-0.5 bg-white"
                  style={{ left: share(Math.min(positionMs, durationMs), durationMs) }}
                />
              </div>

              <div className="flex flex-wrap items-center gap-3 text-sm">
                <span className="font-mono" aria-label="Posição">
                  {formatTenths(positionMs)}
                </span>
                <button
                  type="button"
                  className={OUTLINED}
                  disabled={running}
                  onClick={() => setSegments((s) => splitSegment(s, now()))}
                >
                  Dividir no ponto atual
                </button>
                <span className="text-muted">{`Fica ${formatTenths(keptTotalMs(segments))} de ${formatTenths(durationMs)}`}</span>
              </div>

              <ol aria-label="Trechos mantidos" className="flex flex-col gap-2">
                {segments.map((s, i) => (
                  <li
                    key={`${s.startMs}-${s.endMs}`}
                    className="flex flex-wrap items-center gap-2 rounded-lg border border-border bg-surface px-3 py-2 text-sm"
                  >
                    <span className="w-16 shrink-0 font-semibold whitespace-nowrap">{`Trecho ${i + 1}`}</span>
                    <span className="font-mono">{`${formatTenths(s.startMs)} → ${formatTenths(s.endMs)}`}</span>
                    <span className="flex flex-wrap gap-2 sm:ml-auto">
                      <button type="button" className={OUTLINED} disabled={running} onClick={() => seek(s.startMs)}>
                        Ir
                      </button>
                      <button
                        type="button"
                        className={OUTLINED}
                        disabled={running}
                        onClick={() => setSegments((list) => setSegmentStart(list, i, now()))}
                      >
                        Início = atual
                      </button>
                      <button
                        type="button"
                        className={OUTLINED}
                        disabled={running}
                        onClick={() => setSegments((list) => setSegmentEnd(list, i, now(), durationMs))}
                      >
                        Fim = atual
                      </button>
                      <button
                        type="button"
                        className={OUTLINED}
                        disabled={running || !several}
                        onClick={() => setSegments((list) => removeSegment(list, i))}
                      >
                        Remover
                      </button>
                    </span>
                  </li>
                ))}
              </ol>

              <p className="text-xs text-muted">
                Dica: para tirar um pedaço do meio, divida no começo e no fim dele e remova o trecho do meio.
              </p>

              <fieldset disabled={running} className="flex flex-col gap-2 text-sm">
                <legend className="mb-2 text-muted">Como exportar</legend>
                <label className="flex items-center gap-2">
                  <input
                    type="radio"
                    className="accent-accent"
                    name="modo"
                    value="exact"
                    checked={effectiveMode === 'exact'}
                    onChange={() => setChosenMode('exact')}
                  />
                  Exato — recodifica; corta no quadro escolhido (vários trechos)
                </label>
                <label className={`flex items-center gap-2 ${several ? 'opacity-50' : ''}`}>
                  <input
                    type="radio"
                    className="accent-accent"
                    name="modo"
                    value="fast"
                    checked={effectiveMode === 'fast'}
                    disabled={several}
                    onChange={() => setChosenMode('fast')}
                  />
                  Rápido — sem recodificar; corta no keyframe mais próximo (um trecho só)
                </label>
              </fieldset>

              <div className="flex flex-wrap items-center gap-3">
                <button
                  type="button"
                  className="rounded-lg bg-accent px-5 py-2.5 text-sm font-medium text-white transition-colors hover:bg-red-500 disabled:cursor-default disabled:opacity-40 disabled:hover:bg-accent"
                  disabled={running || segments.length === 0}
                  onClick={exportVideo}
                >
                  Exportar vídeo
                </button>
                {running && (
                  <>
                    <div
                      role="progressbar"
                      aria-label="Progresso da exportação"
                      aria-valuemin={0}
                      aria-valuemax={100}
                      aria-valuenow={status.percent}
                      className="h-2 w-56 overflow-hidden rounded-full bg-border"
                    >
                      <div
                        className="h-full rounded-full bg-accent"
                        style={{ width: `${Math.min(100, Math.max(0, status.percent))}%` }}
                      />
                    </div>
                    <span className="text-sm text-muted">{`${status.percent}%`}</span>
                    <button type="button" className={OUTLINED} onClick={() => void cancelExport().catch(ignore)}>
                      Cancelar
                    </button>
                  </>
                )}
              </div>
            </>
          )}
        </>
      )}

      {status.kind === 'erro' && (
        <p ref={errorRef} role="alert" tabIndex={-1} className={`scroll-my-8 ${ALERT} outline-none`}>
          {status.text}
        </p>
      )}
      {status.kind === 'pronto' && (
        <div ref={doneRef} role="status" className={`scroll-my-8 ${TILE} flex flex-wrap items-center gap-3 text-sm`}>
          <span className="min-w-0 break-words">
            {'Exportado: '}
            <strong>{status.name}</strong>
          </span>
          <button type="button" className={OUTLINED} onClick={() => opening(revealRecording(status.name))}>
            Mostrar na pasta
          </button>
          <Link
            to={editorLink(status.name)}
            className={OUTLINED}
            onClick={() => {
              setStatus({ kind: 'parado' })
              setOpenFailure(null)
            }}
          >
            Editar o resultado
          </Link>
          <Link to="/gravacoes" className={OUTLINED}>
            Ver em Minhas gravações
          </Link>
        </div>
      )}
      {openFailure !== null && (
        <p ref={openFailureRef} role="alert" tabIndex={-1} className={`scroll-my-8 ${ALERT} outline-none`}>
          {openFailure.text}
        </p>
      )}
    </div>
  )
}
