import { memo, useRef } from 'react'
import type { AudioDevice, Settings, SettingsPatch } from '../../ipc/types'
import { useMeterShown, watchMeterPercent, type LevelsFeed } from '../../lib/audioLevels'
import { BORDERED, FIELD, LABEL } from '../classes'

export type Track = 'system' | 'mic'

interface Props {
  settings: Settings
  outputs: AudioDevice[]
  inputs: AudioDevice[]
  levels: LevelsFeed
  busy: boolean
  muted: boolean
  onPatch: (patch: SettingsPatch) => void
  /** Every movement of a volume slider. */
  onVolume: (track: Track, percent: number) => void
  /** The slider was let go (pointer or key): store the value. */
  onVolumeDone: (track: Track) => void
  onToggleMute: () => void
}

function AudioPanelView(p: Props) {
  const s = p.settings
  return (
    <fieldset className="flex flex-col gap-4 rounded-xl border border-border bg-surface p-4">
      <legend className="px-1 text-sm text-muted">Áudio</legend>
      <Check
        label="Áudio do sistema"
        checked={s.recordSystemAudio}
        disabled={p.busy}
        onChange={(v) => p.onPatch({ recordSystemAudio: v })}
      />
      <DeviceSelect
        id="dispositivo-saida"
        label="Dispositivo de saída"
        devices={p.outputs}
        value={s.systemDeviceId}
        disabled={p.busy || !s.recordSystemAudio}
        onChange={(id) => p.onPatch({ systemDeviceId: id })}
      />
      <Volume
        track="system"
        label="Volume do sistema"
        value={s.systemVolume}
        onVolume={p.onVolume}
        onVolumeDone={p.onVolumeDone}
      />
      <LevelMeter label="Nível do sistema" levels={p.levels} track="system" />

      <Check label="Microfone" checked={s.recordMic} disabled={p.busy} onChange={(v) => p.onPatch({ recordMic: v })} />
      <DeviceSelect
        id="dispositivo-entrada"
        label="Dispositivo de entrada"
        devices={p.inputs}
        value={s.micDeviceId}
        disabled={p.busy || !s.recordMic}
        onChange={(id) => p.onPatch({ micDeviceId: id })}
      />
      <Volume
        track="mic"
        label="Volume do microfone"
        value={s.micVolume}
        onVolume={p.onVolume}
        onVolumeDone={p.onVolumeDone}
      />
      <LevelMeter label="Nível do microfone" levels={p.levels} track="mic" />
      <div>
        <button type="button" className={BORDERED} aria-pressed={p.muted} onClick={p.onToggleMute}>
          {p.muted ? 'Reativar microfone' : 'Silenciar microfone'}
        </button>
      </div>

      <Check
        label="Faixas separadas (sistema e microfone)"
        checked={s.separateAudioTracks}
        disabled={p.busy}
        onChange={(v) => p.onPatch({ separateAudioTracks: v })}
      />
      <Check
        label="Redução de ruído do microfone"
        checked={s.noiseReduction}
        disabled={p.busy}
        onChange={(v) => p.onPatch({ noiseReduction: v })}
      />
    </fieldset>
  )
}

function Check(props: { label: string; checked: boolean; disabled: boolean; onChange: (checked: boolean) => void }) {
  return (
    <label className={'flex items-center gap-2 text-sm ' + (props.disabled ? 'opacity-50' : '')}>
      <input
        type="checkbox"
        className="accent-accent"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.checked)}
      />
      {props.label}
    </label>
  )
}

export function DeviceSelect(props: {
  id: string
  label: string
  devices: AudioDevice[]
  value: string
  disabled: boolean
  onChange: (id: string) => void
}) {
  return (
    <div>
      <label htmlFor={props.id} className={LABEL}>
        {props.label}
      </label>
      <select
        id={props.id}
        className={`${FIELD} mt-1`}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value)}
      >
        <option value="">Padrão do sistema</option>
        {props.devices.map((d) => (
          <option key={d.id} value={d.id}>
            {d.name}
          </option>
        ))}
      </select>
    </div>
  )
}

function Volume(props: {
  track: Track
  label: string
  value: number
  onVolume: (track: Track, percent: number) => void
  onVolumeDone: (track: Track) => void
}) {
  return (
    <div>
      <p className="text-sm text-muted">{`${props.label} (${props.value}%)`}</p>
      <input
        type="range"
        min={0}
        max={200}
        step={1}
        aria-label={props.label}
        className="mt-1 w-full accent-accent"
        value={props.value}
        onChange={(e) => props.onVolume(props.track, Number(e.target.value))}
        onPointerUp={() => props.onVolumeDone(props.track)}
        onKeyUp={() => props.onVolumeDone(props.track)}
      />
    </div>
  )
}

export function LevelMeter({ label, levels, track }: { label: string; levels: LevelsFeed; track: Track }) {
  const value = watchMeterPercent(levels, track)
  const box = useRef<HTMLDivElement>(null)
  useMeterShown(levels, box)
  return (
    <div
      ref={box}
      role="meter"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
      // The empty track in the border colour: the page background barely shows against the panel.
      className="h-2 w-full overflow-hidden rounded-full bg-border"
    >
      <div className="h-full rounded-full bg-accent" style={{ width: `${value}%` }} />
    </div>
  )
}

/** Drawn again only when its own props change, not on every tick of the recording's clock. */
export const AudioPanel = memo(AudioPanelView)
