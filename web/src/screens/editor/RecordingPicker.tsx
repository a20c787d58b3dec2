import { useEffect, useState } from 'react'
import { listRecordings } from '../../ipc/commands'
import { thumbSrc } from '../../ipc/schemes'
import type { RecordingItem } from '../../ipc/types'
import { formatDateTime, formatSize } from '../../lib/format'
import { useAlive } from '../../lib/hooks'
import { ALERT } from '../classes'

export function RecordingPicker({ onPick }: { onPick: (name: string) => void }) {
  const alive = useAlive()
  const [items, setItems] = useState<RecordingItem[] | null>(null)
  const [error, setError] = useState<string | null>(null)

  useEffect(() => {
    listRecordings().then(
      (answer) => alive.current && setItems(answer),
      (text: string) => alive.current && setError(text),
    )
  }, [alive])

  return (
    <>
      <p className="text-sm text-muted">Escolha a gravação que você quer cortar.</p>
      {error !== null && (
        <p role="alert" className={ALERT}>
          {error}
        </p>
      )}
      {items !== null && items.length === 0 && (
        <p className="text-sm text-muted">Nenhuma gravação encontrada. Grave algo primeiro.</p>
      )}
      {items !== null && items.length > 0 && (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(220px,1fr))] gap-4">
          {items.map((item) => (
            <button
              key={item.name}
              type="button"
              onClick={() => onPick(item.name)}
              className="flex min-w-0 flex-col gap-2 rounded-xl border border-border bg-surface p-3 text-left transition-colors hover:border-muted"
            >
              <span className="flex aspect-video w-full items-center justify-center overflow-hidden rounded-lg bg-bg">
                {item.thumb !== null ? (
                  <img src={thumbSrc(item.thumb)} alt="" className="h-full w-full object-cover" />
                ) : (
                  <span className="text-xs text-muted">Sem miniatura</span>
                )}
              </span>
              <span className="w-full truncate text-sm font-semibold">{item.name}</span>
              <span className="text-xs text-muted">{`${formatDateTime(item.modifiedMs)} · ${formatSize(item.sizeBytes)}`}</span>
            </button>
          ))}
        </div>
      )}
    </>
  )
}
