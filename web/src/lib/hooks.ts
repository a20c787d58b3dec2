import { useEffect, useRef } from 'react'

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
