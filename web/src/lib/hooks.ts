import { useEffect, useRef, useSyncExternalStore } from 'react'

/** A flag that stays true while the component is shown; answers that arrive after it has gone
 *  are dropped by checking it. */
export function useAlive() {
  const alive = useRef(true)
  useEffect(() => {
    alive.current = true
    return () => {
      alive.current = false
    }
  }, [])
  return alive
}

function onVisibilityChange(change: () => void) {
  document.addEventListener('visibilitychange', change)
  return () => document.removeEventListener('visibilitychange', change)
}

/** Whether the page can be seen at all: false while its window is hidden or minimized. */
export function usePageShown(): boolean {
  return useSyncExternalStore(onVisibilityChange, () => document.visibilityState !== 'hidden')
}

/** Keeps the answer to an action in sight (give the element a scroll margin, so it does not land on the edge).
 *  Whenever `answer` changes to a value that is set (not null, false or
 *  empty), the element behind the returned ref is scrolled just far enough to show it and, with `focus`, given
 *  the keyboard focus so that screen readers read it out (the element needs tabIndex -1). The value the screen
 *  opens with is not an answer and is left where it is, and so are changes while `armed` was false at the
 *  previous render (a status still on its way, for example). Compared by identity: an answer made anew, even
 *  with the same text, is shown again. */
export function useReveal<T extends HTMLElement>(answer: unknown, options: { focus?: boolean; armed?: boolean } = {}) {
  const ref = useRef<T | null>(null)
  const last = useRef(answer)
  const armed = options.armed ?? true
  const wasArmed = useRef(armed)
  useEffect(() => {
    const ready = wasArmed.current
    wasArmed.current = armed
    if (Object.is(last.current, answer)) return
    last.current = answer
    if (!ready || answer === null || answer === undefined || answer === false || answer === '') return
    const element = ref.current
    if (!element) return
    // At once: a smooth scroll repaints the whole page on every frame here.
    element.scrollIntoView?.({ block: 'nearest' })
    if (options.focus) element.focus({ preventScroll: true })
  })
  return ref
}
