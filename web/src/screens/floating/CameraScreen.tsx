import { FlipHorizontal2, Minus, Plus, X } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { subscribe } from '../../ipc/bridge'
import { cameraConfig, cameraHide, cameraSetMirror, cameraSetWidth } from '../../ipc/commands'
import { onCameraConfig } from '../../ipc/events'
import type { CameraConfig } from '../../ipc/types'
import { describeCameraError, openCameraStream } from '../../lib/camera'
import { useTransparentWindow } from './transparent'

const STEP = 40
const MIN_WIDTH = 200
const MAX_WIDTH = 900
const DEFAULT_WIDTH = 420
const CLIP = 'inset(0 round 22px)'
const ignore = () => {}

const BUTTON =
  'flex size-8 items-center justify-center rounded-lg bg-black/60 text-white transition-colors hover:bg-black/80'

function stopTracks(stream: MediaStream | null) {
  for (const track of stream?.getTracks() ?? []) track.stop()
}

/** The camera bubble window ("camera"): the webcam in a rounded frame that can be moved, resized and
 *  mirrored. The page never resizes itself: the window follows "camera://config". */
export function CameraScreen() {
  useTransparentWindow(true)
  const [config, setConfig] = useState<CameraConfig | null>(null)
  const [error, setError] = useState<string | null>(null)
  const video = useRef<HTMLVideoElement>(null)
  const deviceId = config?.deviceId

  useEffect(() => {
    let alive = true
    cameraConfig().then(
      (answer) => {
        if (alive) setConfig(answer)
      },
      ignore,
    )
    const stop = subscribe(onCameraConfig, setConfig)
    return () => {
      alive = false
      stop()
    }
  }, [])

  useEffect(() => {
    if (deviceId === undefined) return
    let current = true
    let held: MediaStream | null = null
    setError(null)
    const open = async () => {
      try {
        return await openCameraStream(deviceId)
      } catch (first) {
        const name = (first as { name?: string } | null)?.name
        // A saved camera that is gone falls back to the default one without a word.
        if (deviceId !== '' && (name === 'NotFoundError' || name === 'OverconstrainedError'))
          return await openCameraStream('')
        throw first
      }
    }
    open().then(
      (stream) => {
        if (!current) {
          stopTracks(stream)
          return
        }
        held = stream
        if (video.current) video.current.srcObject = stream
      },
      (failure) => {
        if (current) setError(describeCameraError(failure))
      },
    )
    return () => {
      current = false
      stopTracks(held)
      if (video.current) video.current.srcObject = null
    }
  }, [deviceId])

  const width = config?.width ?? DEFAULT_WIDTH
  const mirror = config?.mirror !== false
  const resize = (delta: number) => {
    const next = Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, width + delta))
    cameraSetWidth(next).catch(ignore)
  }

  return (
    <div
      data-screen="camera"
      className="group relative h-screen w-screen overflow-hidden rounded-bubble"
      style={{ clipPath: CLIP }}
      onWheel={(e) => resize(e.deltaY < 0 ? STEP : -STEP)}
    >
      <video
        ref={video}
        aria-label="Imagem da câmera"
        autoPlay
        muted
        playsInline
        className="h-full w-full rounded-bubble bg-black object-cover"
        style={{ clipPath: CLIP, transform: mirror ? 'scaleX(-1)' : undefined }}
      />
      {error && (
        <div role="alert" className="absolute inset-0 flex items-center justify-center p-4 text-center text-sm text-white">
          {error}
        </div>
      )}
      <div data-drag-region className="absolute inset-0" />
      <div className="absolute top-2 right-2 flex gap-1.5 opacity-0 transition-opacity duration-150 group-hover:opacity-100">
        <button type="button" aria-label="Diminuir a câmera" className={BUTTON} onClick={() => resize(-STEP)}>
          <Minus size={16} aria-hidden="true" />
        </button>
        <button type="button" aria-label="Aumentar a câmera" className={BUTTON} onClick={() => resize(STEP)}>
          <Plus size={16} aria-hidden="true" />
        </button>
        <button
          type="button"
          aria-label="Espelhar a imagem"
          className={BUTTON}
          onClick={() => cameraSetMirror(!mirror).catch(ignore)}
        >
          <FlipHorizontal2 size={16} aria-hidden="true" />
        </button>
        <button type="button" aria-label="Fechar a câmera" className={BUTTON} onClick={() => cameraHide().catch(ignore)}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
    </div>
  )
}
