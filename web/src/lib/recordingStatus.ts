import { useCallback, useEffect, useRef, useState } from 'react'
import { subscribe } from '../ipc/bridge'
import { recordingState } from '../ipc/commands'
import { onRecordingError, onRecordingState } from '../ipc/events'
import { IDLE_STATUS, type RecordingStatus } from '../ipc/types'

export interface RecordingStatusWatch {
  status: RecordingStatus
  alert: string | null
  clearAlert: () => void
  /** A first status has come (answer or event); until then `status` is the idle stand-in. */
  known: boolean
}

/** Whether two statuses draw alike: every field equal, except the recorded time, which the screens
 *  show in whole seconds. The state event comes four times a second; a screen draws again only
 *  when what it shows changes. */
export function sameShownStatus(a: RecordingStatus, b: RecordingStatus): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)] as (keyof RecordingStatus)[])
  for (const key of keys) {
    const x = a[key]
    const y = b[key]
    if (key === 'elapsedMs') {
      if (Math.floor(Number(x) / 1000) !== Math.floor(Number(y) / 1000)) return false
    } else if (Array.isArray(x) && Array.isArray(y)) {
      if (x.length !== y.length || x.some((v, i) => v !== y[i])) return false
    } else if (x !== y) {
      return false
    }
  }
  return true
}

/** The recording status as one screen sees it: one initial answer, then events only.
 *  Each screen that calls it has its own instance and subscriptions. A status that draws like the
 *  one held (`sameShownStatus`) keeps the held one, so the screen does not draw again. */
export function watchRecordingStatus(): RecordingStatusWatch {
  const [status, setStatus] = useState<RecordingStatus>(IDLE_STATUS)
  const [alert, setAlert] = useState<string | null>(null)
  const [known, setKnown] = useState(false)
  // Compared here, not in a state updater: React may call the screen once more before it bails out.
  const held = useRef<RecordingStatus>(IDLE_STATUS)

  useEffect(() => {
    let active = true
    let knownYet = false
    const markKnown = () => {
      if (knownYet) return
      knownYet = true
      setKnown(true)
    }
    const apply = (next: RecordingStatus) => {
      markKnown()
      if (sameShownStatus(held.current, next)) return
      held.current = next
      setStatus(next)
    }
    recordingState().then(
      (answer) => {
        if (!active) return
        // The answer is taken whole: it is the first status, even when it draws like the idle stand-in.
        held.current = answer
        setStatus(answer)
        markKnown()
      },
      () => active && markKnown(),
    )
    const stopState = subscribe(onRecordingState, apply)
    const stopError = subscribe(onRecordingError, setAlert)
    return () => {
      active = false
      stopState()
      stopError()
    }
  }, [])

  const clearAlert = useCallback(() => setAlert(null), [])
  return { status, alert, clearAlert, known }
}
