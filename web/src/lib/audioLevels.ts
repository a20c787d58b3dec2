import { useEffect, useState, useSyncExternalStore } from 'react'
import { subscribe } from '../ipc/bridge'
import { onAudioLevels } from '../ipc/events'
import type { AudioLevelsPayload } from '../ipc/types'
import { meterPercent } from './format'

export const SILENT_LEVELS: AudioLevelsPayload = Object.freeze({
  system: Object.freeze({ peak: 0, rms: 0 }),
  mic: Object.freeze({ peak: 0, rms: 0 }),
}) as AudioLevelsPayload

/** The last levels, held outside React's state: they come 20 times a second, and only the meters
 *  that read them should draw again, not the whole screen that holds the subscription. */
export interface LevelsFeed {
  current(): AudioLevelsPayload
  subscribe(onChange: () => void): () => void
}

function makeFeed(): LevelsFeed & { set(levels: AudioLevelsPayload): void } {
  let levels = SILENT_LEVELS
  const readers = new Set<() => void>()
  return {
    current: () => levels,
    subscribe(onChange) {
      readers.add(onChange)
      return () => readers.delete(onChange)
    },
    set(next) {
      levels = next
      for (const reader of readers) reader()
    },
  }
}

/** The last "audio://levels" payload while `active`; subscribed only then. Becoming inactive
 *  drops the subscription and sets every level to 0. The holder does not draw again on a payload:
 *  the meters read the feed through `watchMeterPercent`. */
export function watchAudioLevels(active: boolean): LevelsFeed {
  const [feed] = useState(makeFeed)
  useEffect(() => {
    if (!active) return
    const stop = subscribe(onAudioLevels, feed.set)
    return () => {
      stop()
      feed.set(SILENT_LEVELS)
    }
  }, [active, feed])
  return feed
}

/** One track's meter value, 0 to 100 rounded as shown; its reader draws again only when that
 *  number changes. */
export function watchMeterPercent(feed: LevelsFeed, track: 'system' | 'mic'): number {
  return useSyncExternalStore(feed.subscribe, () => Math.round(meterPercent(feed.current()[track].peak)))
}
