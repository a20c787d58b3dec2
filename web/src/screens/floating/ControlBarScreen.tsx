import { Pause, Play, Square } from 'lucide-react'
import { useEffect } from 'react'
import { pauseRecording, resumeRecording, stopRecording } from '../../ipc/commands'
import { RecordingDot } from '../../layout/RecordingDot'
import { formatDuration } from '../../lib/format'
import { watchRecordingStatus } from '../../lib/recordingStatus'

const BUTTON =
  'inline-flex h-9 shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg px-3 text-sm font-medium transition-colors disabled:opacity-40'

// The answers are not shown: the next status changes the buttons, and failures come as events.
const ignore = () => {}

/** The control bar window ("controle"): elapsed time with pause, continue and finish. It keeps the
 *  opaque surface colour. */
export function ControlBarScreen() {
  const { status } = watchRecordingStatus()
  const paused = status.state === 'paused'
  const active = status.state === 'recording' || paused

  useEffect(() => {
    const targets = [document.documentElement, document.body]
    for (const el of targets) el.style.overflow = 'hidden'
    return () => {
      for (const el of targets) el.style.overflow = ''
    }
  }, [])

  return (
    <div
      data-screen="controle"
      data-drag-region
      className="flex h-screen w-screen flex-nowrap items-center gap-3 overflow-hidden border border-border bg-surface px-3 text-text"
    >
      <span data-drag-region aria-hidden="true" className="text-muted">
        ⋮⋮
      </span>
      <RecordingDot
        data-drag-region
        data-testid="control-dot"
        className="size-2.5 shrink-0 rounded-full"
        blinking={!paused}
        elapsedMs={status.elapsedMs}
        still="bg-accent"
      />
      <span data-drag-region aria-label="Tempo de gravação" className="font-mono text-base tabular-nums">
        {formatDuration(status.elapsedMs)}
      </span>
      <div className="ml-auto flex items-center gap-2">
        {paused ? (
          <button type="button" className={`${BUTTON} border border-border`} onClick={() => resumeRecording().catch(ignore)}>
            <Play size={16} aria-hidden="true" /> Continuar
          </button>
        ) : (
          <button
            type="button"
            className={`${BUTTON} border border-border`}
            disabled={!active}
            onClick={() => pauseRecording().catch(ignore)}
          >
            <Pause size={16} aria-hidden="true" /> Pausar
          </button>
        )}
        <button
          type="button"
          className={`${BUTTON} bg-accent text-white`}
          disabled={!active}
          onClick={() => stopRecording().catch(ignore)}
        >
          <Square size={14} aria-hidden="true" /> Finalizar
        </button>
      </div>
    </div>
  )
}
