import { useEffect, useState, useSyncExternalStore, type RefObject } from 'react'
import { subscribe } from '../ipc/bridge'
import { onAudioLevels } from '../ipc/events'
import type { AudioLevelsPayload } from '../ipc/types'
import { meterPercent } from './format'
import { usePageShown } from './hooks'

export const SILENT_LEVELS: AudioLevelsPayload = Object.freeze({
  system: Object.freeze({ peak: 0, rms: 0 }),
  mic: Object.freeze({ peak: 0, rms: 0 }),
}) as AudioLevelsPayload

/** The last levels, held outside React's state: they come 20 times a second, and only the meters
 *  that read them should draw again, not the whole screen that holds the subscription. */
export interface LevelsFeed {
  current(): AudioLevelsPayload
  subscribe(onChange: () => void): () => void
  /** A meter drawn in `element`: the levels come only while some meter is inside the window's view.
   *  Returns the call that takes the meter away again. */
  show(element: Element): () => void
}

function makeFeed(onSeen: (seen: boolean) => void): LevelsFeed & { set(levels: AudioLevelsPayload): void } {
  let levels = SILENT_LEVELS
  const readers = new Set<() => void>()
  const meters = new Set<Element>()
  const inView = new Set<Element>()
  let observer: IntersectionObserver | null = null
  const seenChanged = () => onSeen(inView.size > 0)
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
    show(element) {
      meters.add(element)
      if (typeof IntersectionObserver === 'undefined') {
        // Nothing can tell what is in view: every meter counts as seen.
        inView.add(element)
      } else {
        observer ??= new IntersectionObserver((entries) => {
          for (const entry of entries) {
            if (!meters.has(entry.target)) continue
            if (entry.isIntersecting) inView.add(entry.target)
            else inView.delete(entry.target)
          }
          seenChanged()
        })
        observer.observe(element)
      }
      seenChanged()
      return () => {
        meters.delete(element)
        inView.delete(element)
        observer?.unobserve(element)
        seenChanged()
      }
    },
  }
}

/** The last "audio://levels" payload while `active`, subscribed only while a meter reading the feed
 *  can be seen as well: its window shown and the meter inside the view (20 payloads a second are not
 *  free for a page nobody looks at). Not listening sets every level to 0. The holder does not draw again
 *  on a payload: the meters read the feed through `watchMeterPercent`. */
export function watchAudioLevels(active: boolean): LevelsFeed {
  const [seen, setSeen] = useState(false)
  const [feed] = useState(() => makeFeed(setSeen))
  const pageShown = usePageShown()
  const listening = active && seen && pageShown
  useEffect(() => {
    if (!listening) return
    const stop = subscribe(onAudioLevels, feed.set)
    return () => {
      stop()
      feed.set(SILENT_LEVELS)
    }
  }, [listening, feed])
  return feed
}

/** Counts the meter drawn in `element` among those the feed waits to be seen. */
export function useMeterShown(feed: LevelsFeed, element: RefObject<Element | null>) {
  useEffect(() => {
    if (!element.current) return
    return feed.show(element.current)
  }, [feed, element])
}

/** One track's meter value, 0 to 100 rounded as shown; its reader draws again only when that
 *  number changes. */
export function watchMeterPercent(feed: LevelsFeed, track: 'system' | 'mic'): number {
  return useSyncExternalStore(feed.subscribe, () => Math.round(meterPercent(feed.current()[track].peak)))
}
