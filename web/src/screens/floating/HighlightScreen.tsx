import { useEffect, useRef, useState } from 'react'
import { subscribe } from '../../ipc/bridge'
import { onHighlightClick, onHighlightKey } from '../../ipc/events'
import { useTransparentWindow } from './transparent'

const RING_MS = 700
const BADGE_MS = 1600
const RING_COLOURS: Record<string, string> = { left: '#facc15', right: '#38bdf8', middle: '#4ade80' }

interface Ring {
  id: number
  x: number
  y: number
  button: string
}

/** The click and key highlight overlay ("destaque"), over a whole monitor. Draws a ring at each
 *  click and a badge with the last shortcut; takes no pointer input. */
export function HighlightScreen() {
  useTransparentWindow(false)
  const [rings, setRings] = useState<Ring[]>([])
  const [badge, setBadge] = useState<{ id: number; label: string } | null>(null)
  const nextId = useRef(0)

  useEffect(() => {
    let alive = true
    let badgeTimer: ReturnType<typeof setTimeout> | undefined
    const stopClicks = subscribe(onHighlightClick, ({ x, y, button }) => {
      const id = ++nextId.current
      setRings((all) => [...all, { id, x, y, button }])
      setTimeout(() => {
        if (alive) setRings((all) => all.filter((r) => r.id !== id))
      }, RING_MS)
    })
    const stopKeys = subscribe(onHighlightKey, (label) => {
      const id = ++nextId.current
      setBadge({ id, label })
      clearTimeout(badgeTimer)
      badgeTimer = setTimeout(() => setBadge(null), BADGE_MS)
    })
    return () => {
      alive = false
      stopClicks()
      stopKeys()
      clearTimeout(badgeTimer)
    }
  }, [])

  return (
    <div
      data-screen="destaque"
      aria-hidden="true"
      className="pointer-events-none fixed inset-0 overflow-hidden select-none"
    >
      {rings.map((r) => (
        <div
          key={r.id}
          className="vlk-ring"
          data-button={r.button}
          style={{ left: `${r.x}px`, top: `${r.y}px`, borderColor: RING_COLOURS[r.button] }}
        />
      ))}
      {badge && (
        <div className="absolute inset-x-0 bottom-16 flex justify-center">
          <div key={badge.id} className="vlk-key">
            {badge.label}
          </div>
        </div>
      )}
    </div>
  )
}
