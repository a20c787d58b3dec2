import { useCallback, useEffect, useState } from 'react'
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

/** The recording status as one screen sees it: one initial answer, then events only.
 *  Each screen that calls it has its own instance and subscriptions. */
export function watchRecordingStatus(): RecordingStatusWatch {
  const [status, setStatus] = useState<RecordingStatus>(IDLE_STATUS)
  const [alert, setAlert] = useState<string | null>(null)
  const [known, setKnown] = useState(false)

  useEffect(() => {
    let active = true
    const apply = (next: RecordingStatus) => {
      setStatus(next)
      setKnown(true)
    }
    recordingState().then(
      (answer) => {
        if (active) apply(answer)
      },
      () => active && setKnown(true),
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
