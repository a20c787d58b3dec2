import { useEffect, useState } from 'react'
import { useSearchParams } from 'react-router'
import { copyRecordingToClipboard, listRecordings, openExternal, revealRecording } from '../../ipc/commands'
import type { RecordingItem } from '../../ipc/types'
import { formatDateTime, formatSize } from '../../lib/format'
import { useAlive, useReveal } from '../../lib/hooks'
import { ALERT, CARD, FILLED, OUTLINED, TEXT_FIELD } from '../classes'
import { ScreenTitle } from '../ScreenTitle'
import {
  TELEGRAM_WEB,
  WHATSAPP_WEB,
  YOUTUBE_UPLOAD,
  loadYouTubeAddress,
  saveYouTubeAddress,
  validateYouTubeAddress,
} from './destinations'
import { YouTubePanel } from './YouTubePanel'

type Site = 'WhatsApp' | 'Telegram' | 'YouTube'

export function SharingScreen() {
  const alive = useAlive()
  const [params, setParams] = useSearchParams()
  const [recordings, setRecordings] = useState<RecordingItem[] | null>(null)
  // Objects, so that the same answer to a second press is still a new one to bring into sight.
  const [infoLine, setInfoLine] = useState<{ text: string } | null>(null)
  const [errorLine, setErrorLine] = useState<{ text: string } | null>(null)
  const setInfo = (text: string | null) => setInfoLine(text === null ? null : { text })
  const setError = (text: string | null) => setErrorLine(text === null ? null : { text })
  const info = infoLine?.text ?? null
  const error = errorLine?.text ?? null
  // Both lines sit at the foot of the screen, below the boxes whose buttons they answer.
  const infoRef = useReveal<HTMLParagraphElement>(infoLine)
  const errorRef = useReveal<HTMLParagraphElement>(errorLine, { focus: true })
  const [savedAddress, setSavedAddress] = useState(loadYouTubeAddress)
  const [addressField, setAddressField] = useState(savedAddress)
  const [addressError, setAddressError] = useState<string | null>(null)

  useEffect(() => {
    listRecordings().then(
      (answer) => alive.current && setRecordings(answer),
      (text: string) => alive.current && setErrorLine({ text }),
    )
  }, [alive])

  const param = params.get('video')
  const selected = param ?? recordings?.[0]?.name ?? ''
  const current = recordings?.find((r) => r.name === selected)
  const names = recordings?.map((r) => r.name) ?? []
  const unsaved = addressField.trim() !== savedAddress

  const fail = (text: string) => alive.current && setError(text)

  const share = async (site: Site, address: string, copyFirst: boolean) => {
    setError(null)
    setInfo(null)
    try {
      // The site opens only once the file is on the clipboard.
      if (copyFirst) await copyRecordingToClipboard(selected)
      await openExternal(address)
    } catch (text) {
      fail(text as string)
      return
    }
    if (!alive.current) return
    setInfo(
      copyFirst ? `Vídeo copiado. No ${site}, abra a conversa e cole com Ctrl+V.` : `${site} aberto no navegador.`,
    )
  }

  const copy = () => {
    setError(null)
    copyRecordingToClipboard(selected).then(
      () => alive.current && setInfo('Vídeo copiado. Cole (Ctrl+V) onde quiser anexar.'),
      fail,
    )
  }

  // A complaint about an address no longer there would stay with nothing to clear it ("Salvar" is disabled
  // while the field holds the saved address): a field back at a valid address drops it.
  const editAddress = (text: string) => {
    setAddressField(text)
    if (addressError !== null && (text.trim() === savedAddress || validateYouTubeAddress(text) === null))
      setAddressError(null)
  }

  const saveAddress = () => {
    const problem = validateYouTubeAddress(addressField)
    setAddressError(problem)
    if (problem !== null) return
    const address = addressField.trim()
    saveYouTubeAddress(address)
    setSavedAddress(address)
    setAddressField(address)
    setInfo('Endereço do YouTube salvo.')
  }

  return (
    <section className="flex max-w-4xl flex-col gap-5">
      <div>
        <ScreenTitle>Compartilhar</ScreenTitle>
        <p className="mt-1 text-sm text-muted">
          Escolha o vídeo e o destino. O WhatsApp e o Telegram não recebem arquivo por link: o app copia o vídeo e abre
          o site, e você cola na conversa.
        </p>
      </div>

      <div className={`${CARD} flex flex-col gap-3`}>
        <label htmlFor="video" className="text-sm font-medium">
          Vídeo
        </label>
        <select
          id="video"
          className={TEXT_FIELD}
          value={selected}
          onChange={(e) => setParams({ video: e.target.value })}
        >
          {recordings !== null && recordings.length === 0 && <option value="">Nenhuma gravação encontrada</option>}
          {/* A choice that is not in the list (none, or a file gone since) is shown as it is, never as the
              first name of the list. */}
          {names.length > 0 && !names.includes(selected) && <option value={selected}>{selected}</option>}
          {names.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        {current && (
          <p className="text-xs break-all text-muted">
            {`${formatDateTime(current.modifiedMs)} · ${formatSize(current.sizeBytes)} · ${current.path}`}
          </p>
        )}
        <div className="flex flex-wrap gap-2">
          <button type="button" className={OUTLINED} disabled={selected === ''} onClick={copy}>
            Copiar o vídeo
          </button>
          <button
            type="button"
            className={OUTLINED}
            disabled={selected === ''}
            onClick={() => revealRecording(selected).catch(fail)}
          >
            Mostrar na pasta
          </button>
        </div>
      </div>

      <div className="grid gap-4 md:grid-cols-2">
        <SiteBox
          site="WhatsApp"
          text="Copia o vídeo e abre o WhatsApp Web."
          action="Copiar e abrir WhatsApp"
          disabled={selected === ''}
          onShare={() => void share('WhatsApp', WHATSAPP_WEB, true)}
        />
        <SiteBox
          site="Telegram"
          text="Copia o vídeo e abre o Telegram Web."
          action="Copiar e abrir Telegram"
          disabled={selected === ''}
          onShare={() => void share('Telegram', TELEGRAM_WEB, true)}
        />
      </div>

      <div className={`${CARD} flex flex-col gap-3`}>
        <h2 className="font-semibold">YouTube</h2>
        <p className="text-sm text-muted">
          Defina a página de destino (a de envio de vídeo ou a do YouTube Studio do seu canal) e abra com um clique.
        </p>
        <label htmlFor="yt-url" className="text-sm font-medium">
          Endereço da página no YouTube
        </label>
        <div className="flex flex-wrap gap-2">
          <input
            id="yt-url"
            type="text"
            inputMode="url"
            spellCheck={false}
            className={`${TEXT_FIELD} min-w-64 flex-1`}
            value={addressField}
            aria-invalid={addressError !== null}
            onChange={(e) => editAddress(e.target.value)}
          />
          <button type="button" className={OUTLINED} disabled={!unsaved} onClick={saveAddress}>
            Salvar
          </button>
          <button type="button" className={OUTLINED} onClick={() => editAddress(YOUTUBE_UPLOAD)}>
            Padrão
          </button>
        </div>
        {addressError !== null && (
          <p role="alert" className={ALERT}>
            {addressError}
          </p>
        )}
        <div className="flex flex-wrap gap-2">
          <button
            type="button"
            className={FILLED}
            disabled={selected === '' || unsaved}
            onClick={() => void share('YouTube', savedAddress, true)}
          >
            Copiar vídeo e abrir página de envio
          </button>
          <button
            type="button"
            className={OUTLINED}
            disabled={unsaved}
            onClick={() => void share('YouTube', savedAddress, false)}
          >
            Só abrir a página
          </button>
        </div>
        <p className="text-xs text-muted">
          Na página de envio, arraste o arquivo (use “Mostrar na pasta”) ou escolha-o pelo botão de selecionar arquivos
          do YouTube.
        </p>
        {selected !== '' && <YouTubePanel videoName={selected} />}
      </div>

      {info !== null && (
        <p ref={infoRef} role="status" className="scroll-my-8 text-sm text-muted">
          {info}
        </p>
      )}
      {error !== null && (
        <p ref={errorRef} role="alert" tabIndex={-1} className={`scroll-my-8 ${ALERT} outline-none`}>
          {error}
        </p>
      )}
    </section>
  )
}

function SiteBox(props: { site: string; text: string; action: string; disabled: boolean; onShare: () => void }) {
  return (
    <div className={`${CARD} flex flex-col items-start gap-3`}>
      <h2 className="font-semibold">{props.site}</h2>
      <p className="text-sm text-muted">{props.text}</p>
      <button type="button" className={FILLED} disabled={props.disabled} onClick={props.onShare}>
        {props.action}
      </button>
    </div>
  )
}
