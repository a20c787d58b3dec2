import { useEffect, useState } from 'react'
import { subscribe } from '../../ipc/bridge'
import {
  openExternal,
  youtubeCancel,
  youtubeConnect,
  youtubeDisconnect,
  youtubeSaveClient,
  youtubeStatus,
  youtubeUpload,
} from '../../ipc/commands'
import { onYoutubeDone, onYoutubeError, onYoutubeLoginUrl, onYoutubeProgress } from '../../ipc/events'
import type { LoginAddress, Privacy, UploadDone } from '../../ipc/types'
import { formatSize } from '../../lib/format'
import { useAlive, useReveal } from '../../lib/hooks'
import { ALERT, FILLED, OUTLINED, TEXT_FIELD } from '../classes'
import { defaultTitle, uploadPercent } from './destinations'

/** The account state that `youtube_status` answers. */
export interface AccountStatus {
  configured: boolean
  connected: boolean
  clientId: string
}

export type UploadStatus =
  | { kind: 'parado' }
  | { kind: 'enviando'; sent: number; total: number }
  | { kind: 'pronto'; done: UploadDone }
  | { kind: 'erro'; text: string }

const PRIVACY: readonly [Privacy, string][] = [
  ['private', 'Privado'],
  ['unlisted', 'Não listado'],
  ['public', 'Público'],
]

const ignore = () => {}
const LABEL = 'text-sm font-medium'

export function YouTubePanel({ videoName }: { videoName: string }) {
  const alive = useAlive()
  const [status, setStatus] = useState<AccountStatus | null>(null)
  const [editing, setEditing] = useState(false)
  const [clientIdField, setClientIdField] = useState('')
  const [clientSecretField, setClientSecretField] = useState('')
  const [connecting, setConnecting] = useState(false)
  const [loginAddress, setLoginAddress] = useState<LoginAddress | null>(null)
  const [titleFor, setTitleFor] = useState(videoName)
  const [title, setTitle] = useState(() => defaultTitle(videoName))
  const [description, setDescription] = useState('')
  const [privacy, setPrivacy] = useState<Privacy>('private')
  const [upload, setUpload] = useState<UploadStatus>({ kind: 'parado' })
  const [panelError, setPanelError] = useState<string | null>(null)

  // Another recording gets its own default title; the rest of the form stays.
  if (titleFor !== videoName) {
    setTitleFor(videoName)
    setTitle(defaultTitle(videoName))
  }

  const fail = (text: string) => alive.current && setPanelError(text)
  // Without a browser the sent video's pages cannot open: the press says so instead of doing nothing.
  const openPage = (url: string) => {
    setPanelError(null)
    openExternal(url).catch(fail)
  }

  const readStatus = () =>
    youtubeStatus().then((answer) => {
      if (!alive.current) return
      const account = answer as unknown as AccountStatus
      setStatus(account)
      setClientIdField(account.clientId ?? '')
    }, fail)

  useEffect(() => {
    void readStatus()
    const stops = [
      subscribe(onYoutubeProgress, (p) => setUpload({ kind: 'enviando', sent: p.sentBytes, total: p.totalBytes })),
      subscribe(onYoutubeDone, (done) => setUpload({ kind: 'pronto', done })),
      subscribe(onYoutubeError, (text) => setUpload({ kind: 'erro', text })),
      // No browser opened: the sign-in waits for the address to be opened by hand.
      subscribe(onYoutubeLoginUrl, setLoginAddress),
    ]
    return () => stops.forEach((stop) => stop())
    // The account is read once when the panel is shown.
  }, [])

  const saveClient = () => {
    setPanelError(null)
    youtubeSaveClient(clientIdField, clientSecretField).then(() => {
      if (!alive.current) return
      setClientSecretField('')
      setEditing(false)
      void readStatus()
    }, fail)
  }

  const connect = () => {
    setPanelError(null)
    setConnecting(true)
    youtubeConnect()
      .then(ignore, fail)
      .then(readStatus)
      .finally(() => {
        if (!alive.current) return
        setConnecting(false)
        setLoginAddress(null)
      })
  }

  const disconnect = () => {
    setPanelError(null)
    youtubeDisconnect().then(() => {
      if (!alive.current) return
      setUpload({ kind: 'parado' })
      void readStatus()
    }, fail)
  }

  const send = () => {
    setPanelError(null)
    setUpload({ kind: 'enviando', sent: 0, total: 0 })
    youtubeUpload(videoName, title, description, privacy).catch(
      (text: string) => alive.current && setUpload({ kind: 'erro', text }),
    )
  }

  // Before the account state is known (or when it cannot be read) there is nothing to act on.
  // An upload ends long after its press, maybe with the page scrolled elsewhere: its outcome is brought into sight.
  const doneRef = useReveal<HTMLDivElement>(upload.kind === 'pronto' ? upload : null)
  const uploadErrorRef = useReveal<HTMLParagraphElement>(upload.kind === 'erro' ? upload : null, { focus: true })
  const panelErrorRef = useReveal<HTMLParagraphElement>(panelError, { focus: true })

  if (status === null) return <p className="text-sm text-muted">Carregando…</p>

  const sending = upload.kind === 'enviando'
  let view
  if (!status.configured || editing) {
    view = (
      <div className="flex flex-col gap-2">
        <details className="text-sm text-muted">
          <summary className="cursor-pointer">Como conseguir o Client ID e o Client Secret (uma vez só)</summary>
          <ol className="mt-2 flex list-decimal flex-col gap-1 pl-5">
            <li>
              {'No Google Cloud Console, crie um projeto e ative a '}
              <strong>YouTube Data API v3</strong>.
            </li>
            <li>Em “Tela de consentimento OAuth”, escolha “Externo” e adicione o seu e-mail como usuário de teste.</li>
            <li>
              {'Em “Credenciais”, crie um '}
              <strong>ID do cliente OAuth</strong>
              {' do tipo '}
              <strong>Aplicativo para computador</strong>.
            </li>
            <li>Cole abaixo o Client ID e o Client Secret.</li>
          </ol>
          <p className="mt-2">
            {'Enquanto o projeto não passar pela auditoria do Google, os vídeos enviados por API ficam '}
            <strong>privados</strong>
            {'; você muda a visibilidade no YouTube Studio.'}
          </p>
        </details>
        <label htmlFor="yt-client-id" className={LABEL}>
          Client ID
        </label>
        <input
          id="yt-client-id"
          type="text"
          autoComplete="off"
          spellCheck={false}
          className={TEXT_FIELD}
          value={clientIdField}
          onChange={(e) => setClientIdField(e.target.value)}
        />
        <label htmlFor="yt-client-secret" className={LABEL}>
          Client Secret
        </label>
        <input
          id="yt-client-secret"
          type="password"
          autoComplete="off"
          className={TEXT_FIELD}
          value={clientSecretField}
          onChange={(e) => setClientSecretField(e.target.value)}
        />
        <div className="flex flex-wrap gap-2">
          <button
            type="button"
            className={FILLED}
            disabled={clientIdField.trim() === '' || clientSecretField.trim() === ''}
            onClick={saveClient}
          >
            Salvar credenciais
          </button>
          {editing && (
            <button type="button" className={OUTLINED} onClick={() => setEditing(false)}>
              Cancelar
            </button>
          )}
        </div>
        <p className="text-xs text-muted">O Client Secret é guardado criptografado, só para a sua conta do sistema.</p>
      </div>
    )
  } else if (!status.connected) {
    view = (
      <div className="flex flex-wrap gap-2">
        <button type="button" className={FILLED} disabled={connecting} onClick={connect}>
          {connecting ? 'Aguardando você autorizar no navegador…' : 'Conectar conta do YouTube'}
        </button>
        <button type="button" className={OUTLINED} disabled={connecting} onClick={() => setEditing(true)}>
          Alterar credenciais
        </button>
        {connecting && loginAddress && (
          <div role="alert" className="flex w-full flex-col gap-1 text-sm">
            <p>{loginAddress.message}</p>
            <p className="select-all break-all rounded-lg border border-border bg-bg px-3 py-2 font-mono text-xs">
              {loginAddress.url}
            </p>
          </div>
        )}
      </div>
    )
  } else {
    const percent = sending ? uploadPercent(upload.sent, upload.total) : 0
    view = (
      <div className="flex flex-col gap-2">
        <label htmlFor="yt-titulo" className={LABEL}>
          Título
        </label>
        <input
          id="yt-titulo"
          type="text"
          maxLength={100}
          className={TEXT_FIELD}
          value={title}
          disabled={sending}
          onChange={(e) => setTitle(e.target.value)}
        />
        <label htmlFor="yt-desc" className={LABEL}>
          Descrição
        </label>
        <textarea
          id="yt-desc"
          maxLength={5000}
          className={`${TEXT_FIELD} min-h-20`}
          value={description}
          disabled={sending}
          onChange={(e) => setDescription(e.target.value)}
        />
        <label htmlFor="yt-priv" className={LABEL}>
          Visibilidade
        </label>
        <select
          id="yt-priv"
          className={TEXT_FIELD}
          value={privacy}
          disabled={sending}
          onChange={(e) => setPrivacy(e.target.value as Privacy)}
        >
          {PRIVACY.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <div className="flex flex-wrap gap-2">
          <button
            type="button"
            className={FILLED}
            disabled={sending || title.trim() === '' || videoName === ''}
            onClick={send}
          >
            Enviar ao YouTube
          </button>
          {sending ? (
            <button type="button" className={OUTLINED} onClick={() => void youtubeCancel().catch(ignore)}>
              Cancelar envio
            </button>
          ) : (
            <>
              <button type="button" className={OUTLINED} onClick={() => setEditing(true)}>
                Alterar credenciais
              </button>
              <button type="button" className={OUTLINED} onClick={disconnect}>
                Desconectar
              </button>
            </>
          )}
        </div>
        {sending && (
          <div className="flex flex-wrap items-center gap-3">
            <div
              role="progressbar"
              aria-label="Progresso do envio"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent}
              className="h-2 w-64 overflow-hidden rounded-full bg-border"
            >
              <div className="h-full rounded-full bg-accent" style={{ width: `${percent}%` }} />
            </div>
            <span className="text-sm text-muted">
              {`${percent}%` +
                (upload.total > 0 ? ` · ${formatSize(upload.sent)} de ${formatSize(upload.total)}` : '')}
            </span>
          </div>
        )}
      </div>
    )
  }

  return (
    <div className="flex flex-col gap-3 border-t border-border pt-3">
      <h3 className="text-sm font-semibold">Enviar direto pelo app</h3>
      {view}
      {upload.kind === 'pronto' && (
        <div
          ref={doneRef}
          role="status"
          className="flex scroll-my-8 flex-wrap items-center gap-2 rounded-lg border border-border p-3 text-sm"
        >
          <span>Enviado! O YouTube ainda processa o vídeo.</span>
          <button type="button" className={OUTLINED} onClick={() => openPage(upload.done.url)}>
            Abrir no YouTube
          </button>
          <button
            type="button"
            className={OUTLINED}
            onClick={() => openPage(upload.done.studioUrl)}
          >
            Abrir no Studio
          </button>
        </div>
      )}
      {upload.kind === 'erro' && (
        <p ref={uploadErrorRef} role="alert" tabIndex={-1} className={`scroll-my-8 ${ALERT} outline-none`}>
          {upload.text}
        </p>
      )}
      {panelError !== null && (
        <p ref={panelErrorRef} role="alert" tabIndex={-1} className={`scroll-my-8 ${ALERT} outline-none`}>
          {panelError}
        </p>
      )}
    </div>
  )
}
