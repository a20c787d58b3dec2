import { useEffect, useRef, useState } from 'react'
import { openRecording } from '../../ipc/commands'
import { previewSrc, videoSrc } from '../../ipc/schemes'
import type { RecordingState } from '../../ipc/types'
import { baseName } from '../../lib/format'
import { usePageShown } from '../../lib/hooks'
import { BORDERED } from '../classes'
import { missingFromFolder, NOT_IN_FOLDER } from '../recordings/presence'

export const PREVIEW_REFRESH_MS = 330

interface Props {
  state: RecordingState
  lastOutput: string | null
  /** Seconds left of a running countdown, or null. */
  countdown: number | null
}

/** Live preview: a new image every 330 ms while recording, never two requests at once. The counter
 *  stands while paused and is never reset; leaving the recording moves it on, so that the next
 *  recording starts from an address no earlier image was loaded from. While the window is hidden or
 *  minimized no image is asked for. Held here, so that a new image draws this pane again and not the
 *  whole screen around it. `onScreen` is the counter of the image on screen, or null. */
function useLivePreview(state: RecordingState) {
  const [counter, setCounter] = useState(0)
  const [onScreen, setOnScreen] = useState<number | null>(null)
  const counterRef = useRef(0)
  const settledFor = useRef<number | null>(null)
  const imageDue = useRef(false)
  const advance = () => {
    counterRef.current += 1
    setCounter(counterRef.current)
  }
  const live = state === 'recording' || state === 'paused'
  const wasLive = useRef(false)
  useEffect(() => {
    if (wasLive.current && !live) {
      setOnScreen(null)
      advance()
    }
    wasLive.current = live
  }, [live])
  const shown = usePageShown()
  useEffect(() => {
    if (state !== 'recording' || !shown) return
    const timer = setInterval(() => {
      if (settledFor.current === counterRef.current) advance()
      else imageDue.current = true
    }, PREVIEW_REFRESH_MS)
    return () => {
      clearInterval(timer)
      imageDue.current = false
    }
  }, [state, shown])
  /** The image of `forCounter` has loaded, or failed (no image yet). */
  const done = (forCounter: number, ok: boolean) => {
    if (forCounter !== counterRef.current) return
    setOnScreen(ok ? forCounter : null)
    settledFor.current = forCounter
    if (imageDue.current) {
      imageDue.current = false
      advance()
    }
  }
  return { counter, onScreen, done }
}

const LIVE_IMAGE = 'absolute inset-0 h-full w-full object-contain'

export function PreviewPane({ state, lastOutput, countdown }: Props) {
  const { counter, onScreen, done: onLiveDone } = useLivePreview(state)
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
  const liveLoaded = onScreen !== null
  const last = state === 'idle' && lastOutput ? baseName(lastOutput) : null
  // The next image loads unseen behind the one on screen and takes its place once loaded: an image on
  // screen while it loads is drawn twice, as its data arrives and again when it is complete. Both lie
  // over the pane, out of its layout, so that the swap draws the pane and nothing around it.
  return (
    <div className="relative flex aspect-video items-center justify-center overflow-hidden rounded-xl border border-border bg-surface">
      {live && onScreen !== null && onScreen !== counter && (
        <img key={onScreen} src={previewSrc(onScreen)} alt="Pré-visualização da gravação" className={LIVE_IMAGE} />
      )}
      {live && (
        <img
          key={counter}
          src={previewSrc(counter)}
          alt="Pré-visualização da gravação"
          hidden={onScreen !== counter}
          onLoad={() => onLiveDone(counter, true)}
          onError={() => onLiveDone(counter, false)}
          className={LIVE_IMAGE}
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
