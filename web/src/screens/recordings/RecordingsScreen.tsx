import { useCallback, useEffect, useRef, useState } from 'react'
import { Link } from 'react-router'
import { deleteRecording, listRecordings, openRecording, prepareRecording, revealRecording } from '../../ipc/commands'
import { thumbSrc, videoSrc } from '../../ipc/schemes'
import type { RecordingItem } from '../../ipc/types'
import { formatDateTime, formatDuration, formatSize } from '../../lib/format'
import { useAlive, useReveal } from '../../lib/hooks'
import { ALERT, OUTLINED, TILE } from '../classes'
import { ScreenTitle } from '../ScreenTitle'
import { editorLink, sharingLink } from './links'
import { missingFromFolder, NOT_IN_FOLDER } from './presence'

/** A recording is prepared again only when its name or modification time changes. */
const preparationKey = (item: RecordingItem) => item.name + String(item.modifiedMs)

export function RecordingsScreen() {
  const alive = useAlive()
  const [items, setItems] = useState<RecordingItem[] | null>(null)
  // Objects, so that the same failure twice, or the same recording played again, is still brought into sight.
  const [failure, setFailure] = useState<{ text: string } | null>(null)
  const setError = useCallback((text: string | null) => setFailure(text === null ? null : { text }), [])
  const error = failure?.text ?? null
  const [playRequest, setPlay] = useState<{ name: string } | null>(null)
  const playing = playRequest?.name ?? null
  const [playFailed, setPlayFailed] = useState<'none' | 'format' | 'gone'>('none')
  const [confirming, setConfirming] = useState<string | null>(null)
  const requested = useRef(new Set<string>())

  const list = useCallback(() => {
    listRecordings().then(
      (answer) => {
        if (!alive.current) return
        setItems(answer)
        setError(null)
      },
      (text: string) => alive.current && setError(text),
    )
  }, [alive, setError])

  useEffect(list, [list])

  // Thumbnails and durations are made one after another, never side by side; a failed one is not asked
  // for again during this visit.
  useEffect(() => {
    if (!items) return
    const wanted = items.filter(
      (i) => (i.thumb === null || i.durationMs === null) && !requested.current.has(preparationKey(i)),
    )
    if (wanted.length === 0) return
    for (const item of wanted) requested.current.add(preparationKey(item))
    void (async () => {
      for (const item of wanted) {
        let prepared: RecordingItem
        try {
          prepared = await prepareRecording(item.name)
        } catch {
          if (!alive.current) return
          continue
        }
        if (!alive.current) return
        setItems((current) => current && current.map((i) => (i.name === prepared.name ? prepared : i)))
      }
    })()
  }, [items, alive])

  const fail = (text: string) => alive.current && setError(text)
  const play = (name: string) => {
    setPlayFailed('none')
    setPlay({ name })
  }
  const setPlaying = (next: (current: string | null) => string | null) =>
    setPlay((current) => {
      const name = next(current?.name ?? null)
      return name === null ? null : current
    })
  const playFailedNow = (name: string) => {
    void missingFromFolder(name).then((gone) => alive.current && setPlayFailed(gone ? 'gone' : 'format'))
  }
  // The player and the failure line sit at the top: a press on a card further down brings them into sight.
  const playerRef = useReveal<HTMLDivElement>(playRequest)
  const errorRef = useReveal<HTMLParagraphElement>(failure, { focus: true })
  const confirmDelete = (name: string) => {
    deleteRecording(name).then(() => {
      if (!alive.current) return
      setPlaying((current) => (current === name ? null : current))
      setConfirming(null)
      list()
    }, fail)
  }

  return (
    <section className="flex max-w-6xl flex-col gap-6">
      <div className="flex items-center justify-between gap-4">
        <ScreenTitle>Minhas gravações</ScreenTitle>
        <button type="button" className={OUTLINED} onClick={list}>
          Atualizar
        </button>
      </div>

      {playing !== null && (
        <div ref={playerRef} className={`scroll-my-8 ${TILE} flex flex-col gap-2`}>
          <div className="flex items-center justify-between gap-4">
            <h2 className="min-w-0 truncate text-sm font-semibold">{playing}</h2>
            <button type="button" className={OUTLINED} onClick={() => setPlay(null)}>
              Fechar
            </button>
          </div>
          {playFailed === 'gone' && <p className="text-sm text-muted">{NOT_IN_FOLDER}</p>}
          {playFailed === 'format' && (
            <div className="flex flex-wrap items-center gap-3">
              <p className="text-sm text-muted">Este formato não toca aqui.</p>
              <button type="button" className={OUTLINED} onClick={() => openRecording(playing).catch(fail)}>
                Abrir no player do sistema
              </button>
            </div>
          )}
          {playFailed === 'none' && (
            // A new name gets a new element, so nothing of the previous file's playback stays.
            <video
              key={playing}
              controls
              autoPlay
              aria-label={`Player de ${playing}`}
              src={videoSrc(playing)}
              onError={() => playFailedNow(playing)}
              className="aspect-video w-full rounded-lg bg-black"
            />
          )}
        </div>
      )}

      {error !== null && (
        <p ref={errorRef} role="alert" tabIndex={-1} className={`scroll-my-8 ${ALERT} outline-none`}>
          {error}
        </p>
      )}

      {items !== null && items.length === 0 && (
        <p className="text-sm text-muted">Nenhuma gravação encontrada na pasta de saída.</p>
      )}

      {items !== null && items.length > 0 && (
        <ul className="grid grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-4" aria-label="Gravações">
          {items.map((item) => (
            <li key={item.name} className="flex min-w-0">
              {confirming === item.name ? (
                <ConfirmDelete
                  name={item.name}
                  onConfirm={() => confirmDelete(item.name)}
                  onCancel={() => setConfirming(null)}
                />
              ) : (
                <RecordingCard
                  item={item}
                  onPlay={() => play(item.name)}
                  onReveal={() => revealRecording(item.name).catch(fail)}
                  onDelete={() => setConfirming(item.name)}
                />
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  )
}

export function RecordingCard({
  item,
  onPlay,
  onReveal,
  onDelete,
}: {
  item: RecordingItem
  onPlay: () => void
  onReveal: () => void
  onDelete: () => void
}) {
  return (
    <article className={`${TILE} flex w-full min-w-0 flex-col gap-2`}>
      <button
        type="button"
        aria-label={`Reproduzir ${item.name}`}
        onClick={onPlay}
        className="relative flex aspect-video w-full items-center justify-center overflow-hidden rounded-lg bg-bg"
      >
        {item.thumb !== null ? (
          <img src={thumbSrc(item.thumb)} alt="" className="absolute inset-0 h-full w-full object-cover" />
        ) : (
          <span className="text-xs text-muted">Gerando miniatura…</span>
        )}
        {item.durationMs !== null && (
          <span
            data-testid="duration"
            className="absolute right-1.5 bottom-1.5 rounded bg-black/75 px-1.5 py-0.5 font-mono text-xs text-white"
          >
            {formatDuration(item.durationMs)}
          </span>
        )}
      </button>
      <h3 className="truncate text-sm font-semibold" title={item.name}>
        {item.name}
      </h3>
      <p className="text-xs text-muted">{`${formatDateTime(item.modifiedMs)} · ${formatSize(item.sizeBytes)}`}</p>
      <p className="text-xs break-all text-muted" title={item.path}>
        {item.path}
      </p>
      <div className="mt-1 flex flex-wrap gap-2">
        <button type="button" className={OUTLINED} onClick={onPlay}>
          Reproduzir
        </button>
        <Link to={editorLink(item.name)} className={OUTLINED}>
          Editar
        </Link>
        <Link to={sharingLink(item.name)} className={OUTLINED}>
          Compartilhar
        </Link>
        <button type="button" className={OUTLINED} onClick={onReveal}>
          Mostrar na pasta
        </button>
        <button type="button" className={OUTLINED} onClick={onDelete}>
          Excluir
        </button>
      </div>
    </article>
  )
}

function ConfirmDelete({ name, onConfirm, onCancel }: { name: string; onConfirm: () => void; onCancel: () => void }) {
  return (
    <div className="flex w-full min-w-0 flex-col justify-center gap-3 rounded-xl border border-accent p-4 text-sm">
      <p className="break-words">
        {'Excluir '}
        <strong>{name}</strong>
        {' definitivamente? Não dá para desfazer.'}
      </p>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="rounded-lg bg-accent px-3 py-1.5 text-white" onClick={onConfirm}>
          Confirmar exclusão
        </button>
        <button type="button" className={OUTLINED} onClick={onCancel}>
          Cancelar
        </button>
      </div>
    </div>
  )
}
