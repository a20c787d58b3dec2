import { memo } from 'react'
import type { SourceList } from '../../ipc/types'
import { BORDERED, FIELD, LABEL } from '../classes'
import type { RegionTexts, SourceChoice, SourceKind } from './recordingRequest'

interface Props {
  sources: SourceList | null
  choice: SourceChoice
  disabled: boolean
  onChange: (choice: SourceChoice) => void
  onRefresh: () => void
}

const KINDS: readonly { kind: SourceKind; label: string }[] = [
  { kind: 'monitor', label: 'Tela inteira' },
  { kind: 'window', label: 'Janela' },
  { kind: 'region', label: 'Região' },
]

const REGION_FIELDS: readonly { key: keyof RegionTexts; label: string }[] = [
  { key: 'x', label: 'X' },
  { key: 'y', label: 'Y' },
  { key: 'width', label: 'Largura' },
  { key: 'height', label: 'Altura' },
]

function SourcePickerView({ sources, choice, disabled, onChange, onRefresh }: Props) {
  const set = (part: Partial<SourceChoice>) => onChange({ ...choice, ...part })
  return (
    <fieldset disabled={disabled} className="flex min-w-0 flex-col gap-4 rounded-xl border border-border bg-surface p-4">
      <legend className="px-1 text-sm text-muted">O que gravar</legend>
      <div className="flex flex-col gap-2">
        {KINDS.map(({ kind, label }) => (
          <label key={kind} className="flex items-center gap-2 text-sm">
            <input
              type="radio"
              name="tipo-de-fonte"
              value={kind}
              checked={choice.kind === kind}
              onChange={() => set({ kind })}
              className="accent-accent"
            />
            {label}
          </label>
        ))}
      </div>

      {choice.kind !== 'window' && (
        <div>
          <label htmlFor="fonte-monitor" className={LABEL}>
            Monitor
          </label>
          <select
            id="fonte-monitor"
            className={`${FIELD} mt-1`}
            value={String(choice.monitor)}
            onChange={(e) => set({ monitor: Number(e.target.value) })}
          >
            {sources?.monitors.map((m) => (
              <option key={m.index} value={String(m.index)}>
                {`${m.index + 1} — ${m.name} (${m.width}x${m.height})`}
              </option>
            ))}
          </select>
        </div>
      )}

      {choice.kind === 'window' && (
        <div>
          <label htmlFor="fonte-janela" className={LABEL}>
            Escolha a janela
          </label>
          {/* In a narrow column the button goes below the list rather than squeeze the titles away. */}
          <div className="mt-1 flex flex-wrap gap-2">
            <select
              id="fonte-janela"
              className={`${FIELD} min-w-40 flex-1`}
              value={choice.window}
              onChange={(e) => set({ window: e.target.value })}
            >
              <option value="">Selecione…</option>
              {sources?.windows.map((w) => (
                <option key={w.hwnd} value={w.hwnd}>
                  {w.title}
                </option>
              ))}
            </select>
            <button type="button" className={`${BORDERED} shrink-0`} onClick={onRefresh}>
              Atualizar
            </button>
          </div>
        </div>
      )}

      {choice.kind === 'region' && (
        <div className="grid grid-cols-4 gap-2">
          {REGION_FIELDS.map(({ key, label }) => (
            <div key={key} className="min-w-0">
              <label htmlFor={`regiao-${key}`} className={LABEL}>
                {label}
              </label>
              <input
                id={`regiao-${key}`}
                type="text"
                inputMode="numeric"
                className={`${FIELD} mt-1`}
                value={choice.region[key]}
                onChange={(e) => set({ region: { ...choice.region, [key]: e.target.value } })}
              />
            </div>
          ))}
        </div>
      )}
    </fieldset>
  )
}

/** Drawn again only when its own props change, not on every tick of the recording's clock. */
export const SourcePicker = memo(SourcePickerView)
