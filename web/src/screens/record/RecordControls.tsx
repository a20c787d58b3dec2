import { COUNTDOWN_CHOICES } from '../../lib/constants'
import type { RecordingState } from '../../ipc/types'
import { ACCENT, BORDERED, FIELD } from '../classes'

interface Props {
  state: RecordingState
  /** A start was sent and the engine's state has not followed yet. */
  starting: boolean
  counting: boolean
  countdownChoice: number
  onStart: () => void
  onCancelCountdown: () => void
  onPause: () => void
  onResume: () => void
  onStop: () => void
  onCountdownChoice: (seconds: number) => void
}

const countdownText = (seconds: number) => (seconds === 0 ? 'Sem contagem' : `${seconds} segundos`)

export function RecordControls(p: Props) {
  const startable = (p.state === 'idle' || p.state === 'error') && !p.starting
  const paused = p.state === 'paused'
  return (
    <div className="flex flex-wrap items-center gap-3">
      <button type="button" className={ACCENT} disabled={!startable || p.counting} onClick={p.onStart}>
        Iniciar gravação
      </button>
      {p.counting && (
        <button type="button" className={BORDERED} onClick={p.onCancelCountdown}>
          Cancelar contagem
        </button>
      )}
      {paused ? (
        <button type="button" className={BORDERED} onClick={p.onResume}>
          Continuar
        </button>
      ) : (
        <button type="button" className={BORDERED} disabled={p.state !== 'recording'} onClick={p.onPause}>
          Pausar
        </button>
      )}
      <button type="button" className={BORDERED} disabled={p.state !== 'recording' && !paused} onClick={p.onStop}>
        Finalizar
      </button>
      <div className="ml-auto flex items-center gap-2">
        <label htmlFor="contagem" className="text-sm whitespace-nowrap text-muted">
          Contagem regressiva
        </label>
        <select
          id="contagem"
          className={`${FIELD} w-auto`}
          value={String(p.countdownChoice)}
          disabled={!startable || p.counting}
          onChange={(e) => p.onCountdownChoice(Number(e.target.value))}
        >
          {COUNTDOWN_CHOICES.map((seconds) => (
            <option key={seconds} value={String(seconds)}>
              {countdownText(seconds)}
            </option>
          ))}
        </select>
      </div>
    </div>
  )
}
