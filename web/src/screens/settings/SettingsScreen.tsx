import { useEffect, useMemo, useState, type FormEvent, type ReactNode } from 'react'
import { getEncoders, getSettings, updateSettings } from '../../ipc/commands'
import type { EncoderInfo, Settings, SettingsPatch } from '../../ipc/types'
import { FPS_CHOICES } from '../../lib/constants'
import { useAlive } from '../../lib/hooks'
import { ACCENT, FIELD, LABEL } from '../classes'
import { ScreenTitle } from '../ScreenTitle'
import { encoderFamilies } from './encoderFamilies'

/** The keys this screen edits, in the order of the form; the patch carries exactly these. */
export const EDITED_KEYS = [
  'outputDir',
  'fileNamePattern',
  'defaultCodec',
  'defaultQuality',
  'defaultFps',
  'audioOffsetMs',
  'maxDurationMinutes',
  'maxSizeMb',
  'diskWarnMb',
  'diskStopMb',
  'diskLowAction',
  'hotkeyStart',
  'hotkeyPause',
  'hotkeyStop',
  'hotkeyOpen',
  'preferredEncoder',
  'startWithWindows',
  'minimizeToTray',
  'notifications',
  'captureCursor',
  'highlightClicks',
  'showKeystrokes',
] as const satisfies readonly (keyof Settings)[]

const NUMBER_KEYS = ['audioOffsetMs', 'maxDurationMinutes', 'maxSizeMb', 'diskWarnMb', 'diskStopMb'] as const
type NumberKey = (typeof NUMBER_KEYS)[number]
type NumberTexts = Record<NumberKey, string>
type TextKey = 'outputDir' | 'fileNamePattern' | 'hotkeyStart' | 'hotkeyPause' | 'hotkeyStop' | 'hotkeyOpen'
type CheckKey =
  | 'startWithWindows'
  | 'minimizeToTray'
  | 'notifications'
  | 'captureCursor'
  | 'highlightClicks'
  | 'showKeystrokes'

const CHECKS: readonly { key: CheckKey; label: string }[] = [
  { key: 'startWithWindows', label: 'Iniciar com o sistema' },
  { key: 'minimizeToTray', label: 'Minimizar para a bandeja' },
  { key: 'notifications', label: 'Notificações de início e fim' },
  { key: 'captureCursor', label: 'Capturar o cursor do mouse' },
  { key: 'highlightClicks', label: 'Destacar cliques do mouse no vídeo' },
  { key: 'showKeystrokes', label: 'Mostrar atalhos de teclado no vídeo (Ctrl+C, F5, Enter…)' },
]

const HOTKEYS: readonly { key: TextKey; label: string }[] = [
  { key: 'hotkeyStart', label: 'Iniciar gravação' },
  { key: 'hotkeyPause', label: 'Pausar/continuar' },
  { key: 'hotkeyStop', label: 'Finalizar gravação' },
  { key: 'hotkeyOpen', label: 'Abrir o aplicativo' },
]

const numberTexts = (record: Settings): NumberTexts =>
  Object.fromEntries(NUMBER_KEYS.map((k) => [k, String(record[k])])) as NumberTexts

/** Number fields keep what is typed, so a value can be typed digit by digit (a minus sign
 *  included); the number is taken when saving, an empty field giving 0. */
export function buildPatch(record: Settings, numbers: NumberTexts): SettingsPatch {
  const patch: Record<string, unknown> = {}
  for (const key of EDITED_KEYS) {
    if ((NUMBER_KEYS as readonly string[]).includes(key)) {
      const text = numbers[key as NumberKey].trim()
      patch[key] = text === '' ? 0 : Number(text)
    } else {
      patch[key] = record[key]
    }
  }
  return patch as SettingsPatch
}

// Shown at 60 % while a save runs.
const SAVE_BUTTON = ACCENT.replace('disabled:opacity-40', 'disabled:opacity-60')

type Status = { kind: 'ok' | 'erro'; text: string }

export function SettingsScreen() {
  const alive = useAlive()
  const [record, setRecord] = useState<Settings | null>(null)
  const [numbers, setNumbers] = useState<NumberTexts | null>(null)
  const [loadError, setLoadError] = useState<string | null>(null)
  const [encoders, setEncoders] = useState<EncoderInfo[]>([])
  const [status, setStatus] = useState<Status | null>(null)
  const [saving, setSaving] = useState(false)

  useEffect(() => {
    getSettings().then(
      (answer) => {
        if (!alive.current) return
        setRecord(answer)
        setNumbers(numberTexts(answer))
      },
      (text: string) => alive.current && setLoadError(text),
    )
    getEncoders().then(
      (list) => alive.current && setEncoders(Array.isArray(list) ? list : []),
      () => {},
    )
  }, [alive])

  const families = useMemo(() => encoderFamilies(encoders), [encoders])
  const anyWorking = encoders.some((e) => e.works === true)

  if (loadError !== null) {
    return (
      <Frame>
        <p role="alert" className="mt-4 text-accent">
          {loadError}
        </p>
      </Frame>
    )
  }
  if (!record || !numbers) {
    return (
      <Frame>
        <p className="mt-4 text-muted">Carregando…</p>
      </Frame>
    )
  }

  const edit = <K extends keyof Settings>(key: K, value: Settings[K]) => setRecord({ ...record, [key]: value })
  const editNumber = (key: NumberKey, text: string) => setNumbers({ ...numbers, [key]: text })

  const save = (e: FormEvent) => {
    e.preventDefault()
    if (saving) return
    setSaving(true)
    setStatus(null)
    updateSettings(buildPatch(record, numbers))
      .then(
        (answer) => {
          if (!alive.current) return
          setRecord(answer)
          setNumbers(numberTexts(answer))
          setStatus({ kind: 'ok', text: 'Configurações salvas.' })
        },
        (text: string) => alive.current && setStatus({ kind: 'erro', text }),
      )
      .finally(() => alive.current && setSaving(false))
  }

  const text = (key: TextKey, label: string) => (
    <Field key={key} id={key} label={label}>
      <input
        id={key}
        type="text"
        className={FIELD}
        value={record[key]}
        onChange={(e) => edit(key, e.target.value)}
      />
    </Field>
  )
  const number = (key: NumberKey, label: string, min?: number) => (
    <Field key={key} id={key} label={label}>
      <input
        id={key}
        type="number"
        step={1}
        min={min}
        className={FIELD}
        value={numbers[key]}
        onChange={(e) => editNumber(key, e.target.value)}
      />
    </Field>
  )

  return (
    <Frame>
      <form onSubmit={save} className="mt-6 flex flex-col gap-4">
        {text('outputDir', 'Pasta das gravações')}
        {text('fileNamePattern', 'Padrão do nome do arquivo')}
        <div className="grid grid-cols-3 gap-4">
          <Field id="defaultCodec" label="Codec padrão">
            <select
              id="defaultCodec"
              className={FIELD}
              value={record.defaultCodec}
              onChange={(e) => edit('defaultCodec', e.target.value as Settings['defaultCodec'])}
            >
              <option value="h264">H.264</option>
              <option value="h265">H.265</option>
            </select>
          </Field>
          <Field id="defaultQuality" label="Qualidade padrão">
            {/* "custom" has no entry here: the list then shows its first entry and the stored
                value goes back unchanged unless another one is picked. */}
            <select
              id="defaultQuality"
              className={FIELD}
              value={record.defaultQuality}
              onChange={(e) => edit('defaultQuality', e.target.value as Settings['defaultQuality'])}
            >
              <option value="low">Baixa</option>
              <option value="medium">Média</option>
              <option value="high">Alta</option>
            </select>
          </Field>
          <Field id="defaultFps" label="FPS padrão">
            <select
              id="defaultFps"
              className={FIELD}
              value={String(record.defaultFps)}
              onChange={(e) => edit('defaultFps', Number(e.target.value))}
            >
              {FPS_CHOICES.map((fps) => (
                <option key={fps} value={String(fps)}>
                  {fps}
                </option>
              ))}
            </select>
          </Field>
        </div>
        {number('audioOffsetMs', 'Ajuste de sincronismo do áudio (ms)')}

        <Group legend="Limites e disco">
          {number('maxDurationMinutes', 'Limite de duração (min, 0 = sem limite)', 0)}
          {number('maxSizeMb', 'Limite de tamanho (MB, 0 = sem limite)', 0)}
          {number('diskWarnMb', 'Avisar com menos de (MB livres)', 0)}
          {number('diskStopMb', 'Limite crítico (MB livres)', 0)}
          <Field id="diskLowAction" label="Ao atingir o limite crítico">
            <select
              id="diskLowAction"
              className={FIELD}
              value={record.diskLowAction}
              onChange={(e) => edit('diskLowAction', e.target.value as Settings['diskLowAction'])}
            >
              <option value="stop">Parar e salvar a gravação</option>
              <option value="warn">Só avisar</option>
            </select>
          </Field>
        </Group>

        <Group legend="Atalhos globais">{HOTKEYS.map(({ key, label }) => text(key, label))}</Group>

        <fieldset className="rounded-xl border border-border p-4">
          <legend className="px-1 text-sm text-muted">Placa de vídeo</legend>
          <Field id="preferredEncoder" label="Encoder de vídeo">
            <select
              id="preferredEncoder"
              className={FIELD}
              value={record.preferredEncoder}
              onChange={(e) => edit('preferredEncoder', e.target.value)}
            >
              <option value="">Automático (recomendado)</option>
              {families.map((f) => (
                <option key={f.value} value={f.value}>
                  {f.label}
                </option>
              ))}
            </select>
          </Field>
          <p className="mt-2 text-xs text-muted">
            {anyWorking
              ? 'Se a placa escolhida não servir para o codec pedido, o app usa a automática.'
              : 'Ainda detectando as placas de vídeo… reabra esta tela em instantes.'}
          </p>
        </fieldset>

        <fieldset className="flex flex-col gap-2 rounded-xl border border-border p-4">
          <legend className="px-1 text-sm text-muted">Comportamento</legend>
          {CHECKS.map(({ key, label }) => (
            <label key={key} className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                className="accent-accent"
                checked={record[key]}
                onChange={(e) => edit(key, e.target.checked)}
              />
              {label}
            </label>
          ))}
        </fieldset>
        <p className="text-xs text-muted">
          Os destaques entram no vídeo gravado. Letras e números soltos nunca são mostrados, para não expor senhas.
        </p>

        <div className="flex items-center gap-4">
          <button type="submit" disabled={saving} className={SAVE_BUTTON}>
            Salvar
          </button>
          {status?.kind === 'ok' && (
            <p role="status" className="text-sm text-muted">
              {status.text}
            </p>
          )}
          {status?.kind === 'erro' && (
            <p role="alert" className="text-sm text-accent">
              {status.text}
            </p>
          )}
        </div>
      </form>
    </Frame>
  )
}

function Frame({ children }: { children: ReactNode }) {
  return (
    <section className="max-w-2xl">
      <ScreenTitle>Configurações</ScreenTitle>
      {children}
    </section>
  )
}

function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <label htmlFor={id} className={LABEL}>
        {label}
      </label>
      {children}
    </div>
  )
}

function Group({ legend, children }: { legend: string; children: ReactNode }) {
  return (
    <fieldset className="grid gap-4 rounded-xl border border-border p-4 sm:grid-cols-2">
      <legend className="px-1 text-sm text-muted">{legend}</legend>
      {children}
    </fieldset>
  )
}
