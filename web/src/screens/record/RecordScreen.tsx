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
import { RecordingDot } from '../../layout/RecordingDot'
import { watchAudioLevels } from '../../lib/audioLevels'
import { formatDuration, formatGigabytes } from '../../lib/format'
import { useAlive, useReveal } from '../../lib/hooks'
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

const COUNTDOWN_STEP_MS = 1000
const NO_DEVICES: AudioDeviceList['outputs'] = []
const volumeKey = (track: Track) => (track === 'system' ? 'systemVolume' : 'micVolume')
/** How long "Iniciando a gravação…" may wait for the state after a start was accepted. */
const STARTING_GRACE_MS = 2000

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
  const { status, alert, clearAlert, known } = watchRecordingStatus()
  const alive = useAlive()
  const [settings, setSettings] = useState<Settings | null>(null)
  const [sources, setSources] = useState<SourceList | null>(null)
  const [devices, setDevices] = useState<AudioDeviceList | null>(null)
  const [encoders, setEncoders] = useState<EncoderInfo[]>([])
  const [sessions, setSessions] = useState<OrphanSession[]>([])
  const [choice, setChoice] = useState<SourceChoice>(FIRST_CHOICE)
  // Held as an object, so that the same refusal twice is still a new answer to show.
  const [error, setErrorState] = useState<{ text: string } | null>(null)
  const setError = useCallback((text: string | null) => setErrorState(text === null ? null : { text }), [])
  /** From the press of start until the engine's state follows (or the start is refused). */
  const [starting, setStarting] = useState(false)
  const [recovering, setRecovering] = useState(false)
  const [recovered, setRecovered] = useState<string | null>(null)
  // The program cannot be asked whether the microphone is muted: this is what this visit set.
  const [muted, setMuted] = useState(false)
  const [countdownChoice, setCountdownChoice] = useState(readRecordCountdown)
  const [countdown, setCountdown] = useState<Countdown | null>(null)

  const state = status.state
  const busy = state !== 'idle' && state !== 'error'
  const locked = busy || starting
  const levels = watchAudioLevels(state === 'recording')

  const showError = useCallback(
    (text: string) => {
      if (alive.current) setError(text)
    },
    [alive, setError],
  )

  const reloadSessions = useCallback(() => {
    listOrphanSessions().then(
      (list) => alive.current && setSessions(list),
      () => {},
    )
  }, [alive])

  // Until the opening calls have answered, their failures are part of what the screen opens with: shown in
  // their place, not scrolled to.
  const [opened, setOpened] = useState(false)
  useEffect(() => {
    getEncoders().then(
      (list) => alive.current && setEncoders(list),
      () => {},
    )
    reloadSessions()
    void Promise.allSettled([
      listAudioDevices().then((answer) => alive.current && setDevices(answer), showError),
      getSettings().then((answer) => alive.current && setSettings(answer), showError),
      listSources().then((answer) => alive.current && setSources(answer), showError),
    ]).then(() => alive.current && setOpened(true))
  }, [alive, reloadSessions, showError])

  /** Start, pause, continue, finish and "Mostrar na pasta": the state follows the next event. */
  const send = (call: () => Promise<unknown>) => {
    setError(null)
    clearAlert()
    return call().then(
      () => true,
      (text: string) => {
        showError(text)
        return false
      },
    )
  }

  // A start takes a second or so (FFmpeg's first image): the buttons are locked and the header says so at once.
  // One grace timer at a time: an earlier start's timer must not end the wait of a later one.
  const graceTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  useEffect(() => () => clearTimeout(graceTimer.current), [])
  const sendStart = (request: RecordingRequest) => {
    clearTimeout(graceTimer.current)
    setStarting(true)
    void send(() => startRecording(request)).then((accepted) => {
      if (!accepted) setStarting(false)
      else graceTimer.current = setTimeout(() => alive.current && setStarting(false), STARTING_GRACE_MS)
    })
  }
  useEffect(() => {
    if (busy) setStarting(false)
  }, [busy])

  // The countdown: one step a second; at zero the request kept at the press is sent. Leaving the
  // screen clears the timer, so nothing is sent.
  useEffect(() => {
    if (!countdown) return
    const timer = setTimeout(() => {
      if (countdown.left > 1) {
        setCountdown({ ...countdown, left: countdown.left - 1 })
      } else {
        setCountdown(null)
        sendStart(countdown.request)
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
      sendStart(built.request)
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

  // Settings fields: one key per change; the answer replaces the record, a refusal leaves the
  // stored value in the field. An earlier error stays.
  const patch = useCallback(
    (p: SettingsPatch) => {
      updateSettings(p).then((answer) => alive.current && setSettings(answer), showError)
    },
    [alive, showError],
  )

  const changeVolume = useCallback(
    (track: Track, percent: number) => {
      setSettings((s) => s && { ...s, [volumeKey(track)]: percent })
      setAudioGain(track, percent).catch(showError)
    },
    [showError],
  )
  const storeVolume = useCallback(
    (track: Track) => {
      if (!settings) return
      const key = volumeKey(track)
      patch({ [key]: settings[key] })
    },
    [settings, patch],
  )

  const toggleMute = useCallback(() => {
    const next = !muted
    setMuted(next)
    setMicMuted(next).catch(showError)
  }, [muted, showError])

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

  const refreshSources = useCallback(() => {
    listSources().then((answer) => alive.current && setSources(answer), showError)
  }, [alive, showError])

  const shownError = error?.text ?? alert ?? (state === 'error' ? status.error : null)
  const savedTo = state === 'idle' && status.lastOutput ? status.lastOutput : null
  // Every answer is shown where it belongs in the screen's order and brought into sight when it comes.
  const errorRef = useReveal<HTMLParagraphElement>(error ?? alert ?? (state === 'error' ? status.error : null), {
    focus: true,
    armed: known && opened,
  })
  const savedRef = useReveal<HTMLDivElement>(savedTo, { armed: known })
  const warningsRef = useReveal<HTMLDivElement>(status.warnings.join('\n'), { armed: known })
  const recoveredRef = useReveal<HTMLParagraphElement>(recovered)

  return (
    <section className="flex max-w-5xl flex-col gap-6">
      {sessions.length > 0 && (
        <InterruptedSessions sessions={sessions} recovering={recovering} onRecover={recover} onDiscard={discard} />
      )}
      {recovered !== null && (
        <p ref={recoveredRef} role="status" className="scroll-my-8 text-sm text-muted">{`Gravação recuperada: ${recovered}`}</p>
      )}

      <div className="flex flex-wrap items-center justify-between gap-4">
        <ScreenTitle>Gravar tela</ScreenTitle>
        <div className="flex items-center gap-3">
          {state === 'recording' && (
            <span className="flex items-center gap-2">
              <RecordingDot data-testid="header-dot" className="h-2.5 w-2.5 rounded-full" aria-hidden="true" blinking elapsedMs={status.elapsedMs} />
              <span className="text-sm font-semibold text-accent">REC</span>
            </span>
          )}
          {state === 'paused' && <span className="text-sm font-semibold text-muted">PAUSADO</span>}
          {starting && !busy && <span className="text-sm text-muted">Iniciando a gravação…</span>}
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
        />
        <SourcePicker
          sources={sources}
          choice={choice}
          disabled={locked}
          onChange={setChoice}
          onRefresh={refreshSources}
        />
      </div>

      <div className="flex items-center gap-3">
        <button
          type="button"
          className={`${BORDERED} shrink-0`}
          disabled={locked}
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
        starting={starting}
        counting={countdown !== null}
        countdownChoice={countdownChoice}
        onStart={start}
        onCancelCountdown={() => setCountdown(null)}
        onPause={() => void send(pauseRecording)}
        onResume={() => void send(resumeRecording)}
        onStop={() => void send(stopRecording)}
        onCountdownChoice={chooseCountdown}
      />

      {settings && <QualityPanel settings={settings} encoders={encoders} disabled={locked} onPatch={patch} />}
      {settings && (
        <AudioPanel
          settings={settings}
          outputs={devices?.outputs ?? NO_DEVICES}
          inputs={devices?.inputs ?? NO_DEVICES}
          levels={levels}
          busy={locked}
          muted={muted}
          onPatch={patch}
          onVolume={changeVolume}
          onVolumeDone={storeVolume}
          onToggleMute={toggleMute}
        />
      )}

      {status.warnings.length > 0 && (
        <div ref={warningsRef} className="scroll-my-8 flex flex-col gap-6">
          {status.warnings.map((warning, i) => (
            <p key={i} role="status" className="text-sm text-muted">
              {warning}
            </p>
          ))}
        </div>
      )}
      {shownError !== null && (
        <p ref={errorRef} role="alert" tabIndex={-1} className="scroll-my-8 text-sm text-accent outline-none">
          {shownError}
        </p>
      )}
      {savedTo !== null && (
        <div ref={savedRef} className="scroll-my-8 flex flex-wrap items-center gap-3">
          <p className="min-w-0 text-sm break-all text-muted">{`Salvo em ${savedTo}`}</p>
          <button type="button" className={BORDERED} onClick={() => void send(revealLastRecording)}>
            Mostrar na pasta
          </button>
        </div>
      )}
    </section>
  )
}
