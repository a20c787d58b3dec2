import { useState } from 'react'
import { openRecording } from '../../ipc/commands'
import { previewSrc, videoSrc } from '../../ipc/schemes'
import type { RecordingState } from '../../ipc/types'
import { baseName } from '../../lib/format'
import { BORDERED } from '../classes'
import { missingFromFolder, NOT_IN_FOLDER } from '../recordings/presence'

interface Props {
  state: RecordingState
  lastOutput: string | null
  /** Seconds left of a running countdown, or null. */
  countdown: number | null
  counter: number
  liveLoaded: boolean
  /** The image of `counter` has loaded, or failed (no image yet). */
  onLiveDone: (counter: number, loaded: boolean) => void
}

export function PreviewPane({ state, lastOutput, countdown, counter, liveLoaded, onLiveDone }: Props) {
  if (countdown !== null) {
    return (
      <div
        role="timer"
        aria-label="Contagem regressiva"
        className="flex aspect-video flex-col items-center justify-center rounded-xl border-2 border-accent bg-surface"
      >
        <span className="font-mono text-8xl text-accent tabular-nums">{countdown}</span>
        <p className="mt-4 text-sm text-muted">A gravação começa quando chegar a zero.</p>
      </div>
    )
  }

  const live = state === 'recording' || state === 'paused'
  const last = state === 'idle' && lastOutput ? baseName(lastOutput) : null
  return (
    <div className="flex aspect-video items-center justify-center overflow-hidden rounded-xl border border-border bg-surface">
      {live && (
        <img
          src={previewSrc(counter)}
          alt="Pré-visualização da gravação"
          hidden={!liveLoaded}
          onLoad={() => onLiveDone(counter, true)}
          onError={() => onLiveDone(counter, false)}
          className="h-full w-full object-contain"
        />
      )}
      {/* A new name gets a new player, and with it a fresh failure mark. */}
      {last !== null && <LastRecording key={last} name={last} />}
      {last === null && !(live && liveLoaded) && (
        <p className="text-sm text-muted">
          {live ? 'Aguardando imagem…' : 'A pré-visualização aparece durante a gravação.'}
        </p>
      )}
    </div>
  )
}

type Failure = 'none' | 'format' | 'gone'

function LastRecording({ name }: { name: string }) {
  const [failed, setFailed] = useState<Failure>('none')
  // No player registered for the file: the press is answered in place.
  const [openFailure, setOpenFailure] = useState<string | null>(null)
  const fail = () => {
    void missingFromFolder(name).then((gone) => setFailed(gone ? 'gone' : 'format'))
  }
  if (failed === 'gone') return <p className="px-4 text-center text-sm text-muted">{NOT_IN_FOLDER}</p>
  if (failed === 'format') {
    return (
      <div className="flex flex-col items-center gap-3">
        <p className="text-sm text-muted">Este formato não toca aqui.</p>
        <button
          type="button"
          className={BORDERED}
          onClick={() => {
            setOpenFailure(null)
            openRecording(name).catch((text: string) => setOpenFailure(text))
          }}
        >
          Abrir no player do sistema
        </button>
        {openFailure !== null && (
          <p role="alert" className="px-4 text-center text-sm text-accent">
            {openFailure}
          </p>
        )}
      </div>
    )
  }
  return (
    <video
      controls
      preload="metadata"
      aria-label="Última gravação"
      src={videoSrc(name)}
      onError={fail}
      className="h-full w-full bg-black object-contain"
    />
  )
}
