import { useCallback, useEffect, useRef, useState } from 'react'
import {
  discardSession,
  getEncoders,
  getSettings,
  listAudioDevices,
  listOrphanSessions,
  listSources,
  panelOpen,
  pauseRecording,
  recoverSession,
  resumeRecording,
  revealLastRecording,
  setAudioGain,
  setMicMuted,
  startRecording,
  stopRecording,
  updateSettings,
} from '../../ipc/commands'
import type {
  AudioDeviceList,
  EncoderInfo,
  OrphanSession,
  RecordingRequest,
  Settings,
  SettingsPatch,
  SourceList,
} from '../../ipc/types'
import { watchAudioLevels } from '../../lib/audioLevels'
import { formatDuration, formatGigabytes } from '../../lib/format'
import { useAlive } from '../../lib/hooks'
import { watchRecordingStatus } from '../../lib/recordingStatus'
import { readRecordCountdown, writeCountdown } from '../../lib/storage'
import { BORDERED } from '../classes'
import { ScreenTitle } from '../ScreenTitle'
import { AudioPanel, type Track } from './AudioPanel'
import { InterruptedSessions } from './InterruptedSessions'
import { PreviewPane } from './PreviewPane'
import { QualityPanel } from './QualityPanel'
import { RecordControls } from './RecordControls'
import { buildRecordingRequest, type SourceChoice } from './recordingRequest'
import { SourcePicker } from './SourcePicker'

export const PREVIEW_REFRESH_MS = 330
const COUNTDOWN_STEP_MS = 1000

const FIRST_CHOICE: SourceChoice = {
  kind: 'monitor',
  monitor: 0,
  window: '',
  region: { x: '0', y: '0', width: '1280', height: '720' },
}

interface Countdown {
  left: number
  /** Built when start was pressed; later edits do not change it. */
  request: RecordingRequest
}

export function RecordScreen() {
  const { status, alert, clearAlert } = watchRecordingStatus()
  const alive = useAlive()
  const [settings, setSettings] = useState<Settings | null>(null)
  const [sources, setSources] = useState<SourceList | null>(null)
  const [devices, setDevices] = useState<AudioDeviceList | null>(null)
  const [encoders, setEncoders] = useState<EncoderInfo[]>([])
  const [sessions, setSessions] = useState<OrphanSession[]>([])
  const [choice, setChoice] = useState<SourceChoice>(FIRST_CHOICE)
  const [error, setError] = useState<string | null>(null)
  const [recovering, setRecovering] = useState(false)
  const [recovered, setRecovered] = useState<string | null>(null)
  // The program cannot be asked whether the microphone is muted: this is what this visit set.
  const [muted, setMuted] = useState(false)
  const [countdownChoice, setCountdownChoice] = useState(readRecordCountdown)
  const [countdown, setCountdown] = useState<Countdown | null>(null)
  const [counter, setCounter] = useState(0)
  const [liveLoaded, setLiveLoaded] = useState(false)

  const state = status.state
  const busy = state !== 'idle' && state !== 'error'
  const live = state === 'recording' || state === 'paused'
  const levels = watchAudioLevels(state === 'recording')

  const showError = useCallback(
    (text: string) => {
      if (alive.current) setError(text)
    },
    [alive],
  )

  const reloadSessions = useCallback(() => {
    listOrphanSessions().then(
      (list) => alive.current && setSessions(list),
      () => {},
    )
  }, [alive])

  useEffect(() => {
    getEncoders().then(
      (list) => alive.current && setEncoders(list),
      () => {},
    )
    reloadSessions()
    listAudioDevices().then((answer) => alive.current && setDevices(answer), showError)
    getSettings().then((answer) => alive.current && setSettings(answer), showError)
    listSources().then((answer) => alive.current && setSources(answer), showError)
  }, [alive, reloadSessions, showError])

  /** Start, pause, continue, finish and "Mostrar na pasta": the state follows the next event. */
  const send = (call: () => Promise<unknown>) => {
    setError(null)
    clearAlert()
    call().catch(showError)
  }

  // The countdown: one step a second; at zero the request kept at the press is sent. Leaving the
  // screen clears the timer, so nothing is sent.
  useEffect(() => {
    if (!countdown) return
    const timer = setTimeout(() => {
      if (countdown.left > 1) {
        setCountdown({ ...countdown, left: countdown.left - 1 })
      } else {
        setCountdown(null)
        send(() => startRecording(countdown.request))
      }
    }, COUNTDOWN_STEP_MS)
    return () => clearTimeout(timer)
    // `send` uses only setters and stable callbacks.
  }, [countdown])

  const start = () => {
    const built = buildRecordingRequest(settings, choice)
    if ('error' in built) {
      setError(built.error)
      return
    }
    if (countdownChoice === 0) {
      send(() => startRecording(built.request))
      return
    }
    setError(null)
    clearAlert()
    setCountdown({ left: countdownChoice, request: built.request })
  }

  const chooseCountdown = (seconds: number) => {
    setCountdownChoice(seconds)
    writeCountdown(seconds)
  }

  // Live preview: a new image every 330 ms while recording, never two requests at once. The counter
  // stands while paused and is never reset; leaving the recording moves it on, so that the next
  // recording starts from an address no earlier image was loaded from.
  const counterRef = useRef(0)
  const settledFor = useRef<number | null>(null)
  const imageDue = useRef(false)
  const advance = () => {
    counterRef.current += 1
    setCounter(counterRef.current)
  }
  const wasLive = useRef(false)
  useEffect(() => {
    if (wasLive.current && !live) {
      setLiveLoaded(false)
      advance()
    }
    wasLive.current = live
  }, [live])
  useEffect(() => {
    if (state !== 'recording') return
    const timer = setInterval(() => {
      if (settledFor.current === counterRef.current) advance()
      else imageDue.current = true
    }, PREVIEW_REFRESH_MS)
    return () => {
      clearInterval(timer)
      imageDue.current = false
    }
  }, [state])
  const liveDone = (forCounter: number, loaded: boolean) => {
    if (forCounter !== counterRef.current) return
    setLiveLoaded(loaded)
    settledFor.current = forCounter
    if (imageDue.current) {
      imageDue.current = false
      advance()
    }
  }

  // Settings fields: one key per change; the answer replaces the record, a refusal leaves the
  // stored value in the field. An earlier error stays.
  const patch = (p: SettingsPatch) => {
    updateSettings(p).then((answer) => alive.current && setSettings(answer), showError)
  }

  const volumeKey = (track: Track) => (track === 'system' ? 'systemVolume' : 'micVolume')
  const changeVolume = (track: Track, percent: number) => {
    setSettings((s) => s && { ...s, [volumeKey(track)]: percent })
    setAudioGain(track, percent).catch(showError)
  }
  const storeVolume = (track: Track) => {
    if (!settings) return
    const key = volumeKey(track)
    patch({ [key]: settings[key] })
  }

  const toggleMute = () => {
    const next = !muted
    setMuted(next)
    setMicMuted(next).catch(showError)
  }

  const recover = (id: string) => {
    setRecovering(true)
    setError(null)
    recoverSession(id)
      .then((path) => alive.current && setRecovered(path), showError)
      .finally(() => {
        if (!alive.current) return
        setRecovering(false)
        reloadSessions()
      })
  }

  const discard = (id: string) => {
    setError(null)
    discardSession(id)
      .catch(showError)
      .finally(() => alive.current && reloadSessions())
  }

  const refreshSources = () => {
    listSources().then((answer) => alive.current && setSources(answer), showError)
  }

  const shownError = error ?? alert ?? (state === 'error' ? status.error : null)

  return (
    <section className="flex max-w-5xl flex-col gap-6">
      {sessions.length > 0 && (
        <InterruptedSessions sessions={sessions} recovering={recovering} onRecover={recover} onDiscard={discard} />
      )}
      {recovered !== null && (
        <p role="status" className="text-sm text-muted">{`Gravação recuperada: ${recovered}`}</p>
      )}

      <div className="flex flex-wrap items-center justify-between gap-4">
        <ScreenTitle>Gravar tela</ScreenTitle>
        <div className="flex items-center gap-3">
          {state === 'recording' && (
            <span className="flex items-center gap-2">
              <span className="h-2.5 w-2.5 animate-pulse rounded-full bg-accent" aria-hidden="true" />
              <span className="text-sm font-semibold text-accent">REC</span>
            </span>
          )}
          {state === 'paused' && <span className="text-sm font-semibold text-muted">PAUSADO</span>}
          {state === 'finalizing' && <span className="text-sm text-muted">Finalizando o arquivo…</span>}
          {status.diskFreeMb !== null && status.diskFreeMb !== undefined && (
            <span className="text-sm text-muted">{`Espaço livre: ${formatGigabytes(status.diskFreeMb)}`}</span>
          )}
          <span aria-label="Tempo de gravação" className="font-mono text-2xl tabular-nums">
            {formatDuration(status.elapsedMs)}
          </span>
        </div>
      </div>

      <div className="grid grid-cols-[3fr_2fr] gap-6">
        <PreviewPane
          state={state}
          lastOutput={status.lastOutput}
          countdown={countdown?.left ?? null}
          counter={counter}
          liveLoaded={liveLoaded}
          onLiveDone={liveDone}
        />
        <SourcePicker
          sources={sources}
          choice={choice}
          disabled={busy}
          onChange={setChoice}
          onRefresh={refreshSources}
        />
      </div>

      <div className="flex items-center gap-3">
        <button
          type="button"
          className={`${BORDERED} shrink-0`}
          disabled={busy}
          onClick={() => panelOpen().catch(showError)}
        >
          Painel com câmera e microfone
        </button>
        <p className="text-sm text-muted">
          Abre uma barrinha flutuante, com a sua imagem da câmera, para gravar a tela com você aparecendo.
        </p>
      </div>

      <RecordControls
        state={state}
        counting={countdown !== null}
        countdownChoice={countdownChoice}
        onStart={start}
        onCancelCountdown={() => setCountdown(null)}
        onPause={() => send(pauseRecording)}
        onResume={() => send(resumeRecording)}
        onStop={() => send(stopRecording)}
        onCountdownChoice={chooseCountdown}
      />

      {settings && <QualityPanel settings={settings} encoders={encoders} disabled={busy} onPatch={patch} />}
      {settings && (
        <AudioPanel
          settings={settings}
          outputs={devices?.outputs ?? []}
          inputs={devices?.inputs ?? []}
          levels={levels}
          busy={busy}
          muted={muted}
          onPatch={patch}
          onVolume={changeVolume}
          onVolumeDone={storeVolume}
          onToggleMute={toggleMute}
        />
      )}

      {status.warnings.map((warning, i) => (
        <p key={i} role="status" className="text-sm text-muted">
          {warning}
        </p>
      ))}
      {shownError !== null && (
        <p role="alert" className="text-sm text-accent">
          {shownError}
        </p>
      )}
      {state === 'idle' && status.lastOutput && (
        <div className="flex flex-wrap items-center gap-3">
          <p className="min-w-0 text-sm break-all text-muted">{`Salvo em ${status.lastOutput}`}</p>
          <button type="button" className={BORDERED} onClick={() => send(revealLastRecording)}>
            Mostrar na pasta
          </button>
        </div>
      )}
    </section>
  )
}
