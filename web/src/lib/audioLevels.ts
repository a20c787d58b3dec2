import { useEffect, useState } from 'react'
import { subscribe } from '../ipc/bridge'
import { onAudioLevels } from '../ipc/events'
import type { AudioLevelsPayload } from '../ipc/types'

export const SILENT_LEVELS: AudioLevelsPayload = Object.freeze({
  system: Object.freeze({ peak: 0, rms: 0 }),
  mic: Object.freeze({ peak: 0, rms: 0 }),
}) as AudioLevelsPayload

/** The last "audio://levels" payload while `active`; subscribed only then. Becoming inactive
 *  drops the subscription and sets every level to 0. */
export function watchAudioLevels(active: boolean): AudioLevelsPayload {
  const [levels, setLevels] = useState<AudioLevelsPayload>(SILENT_LEVELS)
  useEffect(() => {
    if (!active) return
    const stop = subscribe(onAudioLevels, setLevels)
    return () => {
      stop()
      setLevels(SILENT_LEVELS)
    }
  }, [active])
  return levels
}
