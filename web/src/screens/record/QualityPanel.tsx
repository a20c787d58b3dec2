import { memo, useEffect, useState } from 'react'
import type { EncoderInfo, Settings, SettingsPatch } from '../../ipc/types'
import { FPS_CHOICES } from '../../lib/constants'
import { FIELD, LABEL } from '../classes'

interface Props {
  settings: Settings
  encoders: EncoderInfo[]
  disabled: boolean
  onPatch: (patch: SettingsPatch) => void
}

export const BITRATE_MIN = 500
export const BITRATE_MAX = 100000

/** 4K needs a working encoder of the stored codec that the probe found able to do it. */
export function supports4k(encoders: EncoderInfo[], codec: Settings['defaultCodec']): boolean {
  return encoders.some((e) => e.codec === codec && e.works === true && e.supports4k === true)
}

function QualityPanelView({ settings, encoders, disabled, onPatch }: Props) {
  const can4k = supports4k(encoders, settings.defaultCodec)
  return (
    <fieldset disabled={disabled} className="grid gap-4 rounded-xl border border-border bg-surface p-4 sm:grid-cols-2">
      <legend className="px-1 text-sm text-muted">Qualidade do vídeo</legend>
      <Choice
        id="resolucao"
        label="Resolução"
        value={settings.resolution}
        onChange={(v) => onPatch({ resolution: v as Settings['resolution'] })}
      >
        <option value="source">Original da tela</option>
        <option value="720p">720p</option>
        <option value="1080p">1080p</option>
        <option value="1440p">1440p</option>
        <option value="2160p" disabled={!can4k}>
          {can4k ? '4K (2160p)' : '4K (2160p) — indisponível neste computador'}
        </option>
      </Choice>
      <Choice id="fps" label="FPS" value={String(settings.defaultFps)} onChange={(v) => onPatch({ defaultFps: Number(v) })}>
        {FPS_CHOICES.map((fps) => (
          <option key={fps} value={String(fps)}>
            {fps}
          </option>
        ))}
      </Choice>
      <Choice
        id="codec"
        label="Codec"
        value={settings.defaultCodec}
        onChange={(v) => onPatch({ defaultCodec: v as Settings['defaultCodec'] })}
      >
        <option value="h264">H.264</option>
        <option value="h265" disabled={settings.container !== 'mp4'}>
          H.265
        </option>
      </Choice>
      <Choice
        id="formato"
        label="Formato do arquivo"
        value={settings.container}
        onChange={(v) => onPatch({ container: v as Settings['container'] })}
      >
        <option value="mp4">MP4</option>
        <option value="avi" disabled={settings.defaultCodec !== 'h264'}>
          AVI
        </option>
      </Choice>
      <Choice
        id="qualidade"
        label="Qualidade"
        value={settings.defaultQuality}
        onChange={(v) => onPatch({ defaultQuality: v as Settings['defaultQuality'] })}
      >
        <option value="low">Baixa</option>
        <option value="medium">Média</option>
        <option value="high">Alta</option>
        <option value="custom">Personalizada (bitrate)</option>
      </Choice>
      {settings.defaultQuality === 'custom' && (
        <BitrateField stored={settings.customBitrateKbps} onCommit={(kbps) => onPatch({ customBitrateKbps: kbps })} />
      )}
    </fieldset>
  )
}

function Choice(props: {
  id: string
  label: string
  value: string
  onChange: (value: string) => void
  children: React.ReactNode
}) {
  return (
    <div>
      <label htmlFor={props.id} className={LABEL}>
        {props.label}
      </label>
      <select id={props.id} className={`${FIELD} mt-1`} value={props.value} onChange={(e) => props.onChange(e.target.value)}>
        {props.children}
      </select>
    </div>
  )
}

/** Typed digit by digit: the number is sent when the field is left or Enter is pressed, and the
 *  field then shows the stored value again (the new one, or the old one when it was refused). */
function BitrateField({ stored, onCommit }: { stored: number; onCommit: (kbps: number) => void }) {
  const [draft, setDraft] = useState(String(stored))
  useEffect(() => setDraft(String(stored)), [stored])

  const commit = (input: HTMLInputElement) => {
    const text = input.value.trim()
    if (!input.validity.badInput && text !== String(stored)) onCommit(text === '' ? 0 : Number(text))
    setDraft(String(stored))
  }
  return (
    <div>
      <label htmlFor="bitrate" className={LABEL}>
        Bitrate (kbps)
      </label>
      <input
        id="bitrate"
        type="number"
        min={BITRATE_MIN}
        max={BITRATE_MAX}
        step={500}
        className={`${FIELD} mt-1`}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={(e) => commit(e.currentTarget)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit(e.currentTarget)
        }}
      />
    </div>
  )
}

/** Drawn again only when its own props change, not on every tick of the recording's clock. */
export const QualityPanel = memo(QualityPanelView)
