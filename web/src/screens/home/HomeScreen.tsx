import { useEffect, useState } from 'react'
import { Link } from 'react-router'
import { getSettings, listRecordings, prepareRecording, systemStatus } from '../../ipc/commands'
import { thumbSrc } from '../../ipc/schemes'
import type { EncoderInfo, RecordingItem, Settings, SystemStatus } from '../../ipc/types'
import { encoderLabel, formatDateTime, formatDuration, formatGigabytes, formatSize } from '../../lib/format'
import { watchRecordingStatus } from '../../lib/recordingStatus'
import { ACCENT, BORDERED, CARD } from '../classes'
import { ScreenTitle } from '../ScreenTitle'
import { checkEncoders } from './encoderCheck'

const HOTKEYS: readonly { label: string; key: keyof Settings }[] = [
  { label: 'Iniciar gravação', key: 'hotkeyStart' },
  { label: 'Pausar / continuar', key: 'hotkeyPause' },
  { label: 'Finalizar', key: 'hotkeyStop' },
  { label: 'Abrir o Velkar', key: 'hotkeyOpen' },
]

const LATEST_COUNT = 4

export function editorLink(name: string) {
  return `/editor?video=${encodeURIComponent(name)}`
}

export function HomeScreen() {
  const { status } = watchRecordingStatus()
  const [system, setSystem] = useState<SystemStatus | null>(null)
  const [settings, setSettings] = useState<Settings | null>(null)
  const [encoders, setEncoders] = useState<EncoderInfo[] | null>(null)
  const [latest, setLatest] = useState<RecordingItem[] | null>(null)

  useEffect(() => {
    let active = true
    const alive = () => active
    // This screen shows no error text: a failure leaves its rows at "—".
    systemStatus().then(
      (answer) => active && setSystem(answer),
      () => {},
    )
    getSettings().then(
      (answer) => active && setSettings(answer),
      () => {},
    )
    void checkEncoders(alive).then((list) => {
      if (list && active) setEncoders(list)
    })
    void (async () => {
      const list = await listRecordings().then(
        (answer) => (Array.isArray(answer) ? answer : []),
        () => [] as RecordingItem[],
      )
      if (!active) return
      const shown = list.slice(0, LATEST_COUNT)
      setLatest(shown)
      // Thumbnails are made one after another, never side by side.
      for (const item of shown) {
        if (item.thumb !== null) continue
        let prepared: RecordingItem
        try {
          prepared = await prepareRecording(item.name)
        } catch {
          if (!active) return
          continue
        }
        if (!active) return
        setLatest((items) => items && items.map((i) => (i.name === prepared.name ? prepared : i)))
      }
    })()
    return () => {
      active = false
    }
  }, [])

  const recording = status.state === 'recording'
  const paused = status.state === 'paused'
  const working = encoders?.filter((e) => e.works === true) ?? []

  return (
    <section className="flex max-w-5xl flex-col gap-6">
      <div>
        <ScreenTitle>Início</ScreenTitle>
        <p className="mt-1 text-sm text-muted">Grave a tela, revise e corte seus vídeos num só lugar.</p>
      </div>

      <div className={`${CARD} flex items-center justify-between gap-4`} data-testid="state-card">
        <div>
          <h2 className="text-lg font-semibold">
            {recording ? 'Gravando agora' : paused ? 'Gravação pausada' : 'Pronto para gravar'}
          </h2>
          <p className="text-sm text-muted">
            {recording || paused
              ? `Tempo gravado: ${formatDuration(status.elapsedMs)}`
              : 'Tela inteira, janela ou região, com áudio do sistema e do microfone.'}
          </p>
        </div>
        <Link to="/gravar" className={`${ACCENT} shrink-0`}>
          {recording || paused ? 'Ver gravação' : 'Nova gravação'}
        </Link>
      </div>

      <div className="grid gap-6 md:grid-cols-2">
        <div className={CARD}>
          <h2 className="text-lg font-semibold">Estado do sistema</h2>
          <dl className="mt-3 flex flex-col gap-2 text-sm" aria-label="Estado do sistema">
            <Row label="Encoders">
              {encoders === null
                ? 'Verificando…'
                : working.length > 0
                  ? working.map(encoderLabel).join(', ')
                  : 'Nenhum encoder de vídeo encontrado'}
            </Row>
            <Row label="Pasta de saída" breakAnywhere>
              {system?.outputDir ?? '—'}
            </Row>
            <Row label="Espaço livre">
              {system && system.diskFreeMb !== null && system.diskFreeMb !== undefined
                ? formatGigabytes(system.diskFreeMb)
                : '—'}
            </Row>
            <Row label="Versão">{system?.version ?? '—'}</Row>
          </dl>
        </div>

        <div className={CARD}>
          <h2 className="text-lg font-semibold">Atalhos de teclado</h2>
          <dl className="mt-3 flex flex-col gap-2 text-sm" aria-label="Atalhos de teclado">
            {HOTKEYS.map(({ label, key }) => (
              <div key={key} className="flex items-center justify-between gap-4">
                <dt className="text-muted">{label}</dt>
                <dd>
                  <kbd className="rounded border border-border bg-bg px-2 py-0.5 font-mono text-xs">
                    {settings ? String(settings[key]) : '—'}
                  </kbd>
                </dd>
              </div>
            ))}
          </dl>
          <p className="mt-3 text-xs text-muted">
            Funcionam com o app em segundo plano. Dá para mudar em Configurações.
          </p>
        </div>
      </div>

      <div className={CARD}>
        <div className="flex items-center justify-between gap-4">
          <h2 className="text-lg font-semibold">Últimas gravações</h2>
          <Link to="/gravacoes" className={BORDERED}>
            Ver todas
          </Link>
        </div>
        {latest !== null && latest.length === 0 && (
          <p className="mt-3 text-sm text-muted">Você ainda não gravou nada. Clique em “Nova gravação”.</p>
        )}
        {latest !== null && latest.length > 0 && (
          <ul className="mt-3 grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-3">
            {latest.map((item) => (
              <li key={item.name} className="min-w-0">
                <Link
                  to={editorLink(item.name)}
                  aria-label={`Editar ${item.name}`}
                  className="block rounded-lg p-1 transition-colors hover:bg-white/5"
                >
                  <div className="flex aspect-video items-center justify-center overflow-hidden rounded-md bg-bg">
                    {item.thumb !== null ? (
                      <img src={thumbSrc(item.thumb)} alt="" className="h-full w-full object-cover" />
                    ) : (
                      <span className="text-xs text-muted">Sem miniatura</span>
                    )}
                  </div>
                  <p className="mt-2 truncate text-sm font-semibold">{item.name}</p>
                  <p className="text-xs text-muted">
                    {`${formatDateTime(item.modifiedMs)} · ${formatSize(item.sizeBytes)}`}
                  </p>
                </Link>
              </li>
            ))}
          </ul>
        )}
      </div>

      <div className="flex flex-wrap gap-3">
        <Link to="/gravacoes" className={BORDERED}>
          Minhas gravações
        </Link>
        <Link to="/editor" className={BORDERED}>
          Editor de vídeos
        </Link>
        <Link to="/configuracoes" className={BORDERED}>
          Configurações
        </Link>
      </div>
    </section>
  )
}

function Row({ label, breakAnywhere, children }: { label: string; breakAnywhere?: boolean; children: string }) {
  return (
    <div className="grid grid-cols-[auto_1fr] gap-4">
      <dt className="text-muted">{label}</dt>
      <dd className={'text-right ' + (breakAnywhere ? 'break-all' : '')}>{children}</dd>
    </div>
  )
}
