import { useSyncExternalStore } from 'react'

/** Half of the recording dot's blink: dimmed for one second, then lit for one. */
export const BLINK_MS = 1000

// One timer for every blinking dot of the page, so they change together, in one repaint a second. A CSS
// animation, even a stepped one, keeps the page's animation timeline ticking: without a GPU the web view
// then draws several times a second for as long as a recording runs.
let dimmed = false
const readers = new Set<() => void>()
let timer: ReturnType<typeof setInterval> | undefined

function subscribeBlink(change: () => void) {
  readers.add(change)
  timer ??= setInterval(() => {
    dimmed = !dimmed
    for (const reader of readers) reader()
  }, BLINK_MS)
  return () => {
    readers.delete(change)
    if (readers.size > 0) return
    clearInterval(timer)
    timer = undefined
    dimmed = false
  }
}

function subscribeNothing() {
  return () => {}
}

/** Whether a blinking dot is in its dimmed half now; always false while `blinking` is false. */
export function useBlink(blinking: boolean): boolean {
  const dim = useSyncExternalStore(blinking ? subscribeBlink : subscribeNothing, () => dimmed)
  return blinking && dim
}

/** The class of a blinking dot in its lit or its dimmed half. */
export function blinkClass(dim: boolean): string {
  return dim ? 'opacity-50' : 'opacity-100'
}
