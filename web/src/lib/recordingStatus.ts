import { useCallback, useEffect, useState } from 'react'
import { subscribe } from '../ipc/bridge'
import { recordingState } from '../ipc/commands'
import { onRecordingError, onRecordingState } from '../ipc/events'
import { IDLE_STATUS, type RecordingStatus } from '../ipc/types'

export interface RecordingStatusWatch {
  status: RecordingStatus
  alert: string | null
  clearAlert: () => void
}

/** The recording status as one screen sees it: one initial answer, then events only.
 *  Each screen that calls it has its own instance and subscriptions. */
export function watchRecordingStatus(): RecordingStatusWatch {
  const [status, setStatus] = useState<RecordingStatus>(IDLE_STATUS)
  const [alert, setAlert] = useState<string | null>(null)

  useEffect(() => {
    let active = true
    recordingState().then(
      (answer) => {
        if (active) setStatus(answer)
      },
      () => {},
    )
    const stopState = subscribe(onRecordingState, setStatus)
    const stopError = subscribe(onRecordingError, setAlert)
    return () => {
      active = false
      stopState()
      stopError()
    }
  }, [])

  const clearAlert = useCallback(() => setAlert(null), [])
  return { status, alert, clearAlert }
}
