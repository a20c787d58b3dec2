import { useEffect, useMemo, useState } from 'react'
import { getSettings } from '../../ipc/commands'
import type { Settings } from '../../ipc/types'
import { ScreenTitle } from '../ScreenTitle'
import { manualFor } from './content'
import { CARD, DiagnosticsPanel } from './DiagnosticsPanel'
import { filterQuestions, filterTopics, searchTokens } from './search'

/** Brings a section into view. The page's routes live in the address fragment, so this must
 *  never navigate (an "#id" link would leave the route). */
export function scrollToSection(id: string) {
  document.getElementById(id)?.scrollIntoView({ behavior: 'smooth', block: 'start' })
}

const SHORTCUTS: readonly { label: string; key: keyof Settings }[] = [
  { label: 'Iniciar gravação', key: 'hotkeyStart' },
  { label: 'Pausar / continuar', key: 'hotkeyPause' },
  { label: 'Finalizar gravação', key: 'hotkeyStop' },
  { label: 'Abrir o Velkar', key: 'hotkeyOpen' },
]

export function HelpScreen() {
  const [query, setQuery] = useState('')
  const [settings, setSettings] = useState<Settings | null>(null)

  useEffect(() => {
    let active = true
    getSettings().then(
      (answer) => active && setSettings(answer),
      () => {},
    )
    return () => {
      active = false
    }
  }, [])

  const hasQuery = query.trim() !== ''
  // The texts name the shortcuts as set now, and are searched as shown.
  const manual = useMemo(() => manualFor(settings), [settings])
  const { topics, questions } = useMemo(() => {
    const tokens = searchTokens(query)
    return { topics: filterTopics(manual.topics, tokens), questions: filterQuestions(manual.questions, tokens) }
  }, [query, manual])

  const index: { id: string; label: string }[] = [
    ...(hasQuery
      ? []
      : [
          { id: 'passos', label: 'Primeiros passos' },
          { id: 'atalhos', label: 'Atalhos de teclado' },
        ]),
    ...topics.map((t) => ({ id: t.id, label: t.titulo })),
    ...(questions.length > 0 ? [{ id: 'perguntas', label: 'Perguntas frequentes' }] : []),
    { id: 'diagnostico', label: 'Diagnóstico do sistema' },
  ]

  return (
    <section className="max-w-5xl">
      <ScreenTitle>Ajuda</ScreenTitle>
      <p className="mt-1 text-sm text-muted">
        Manual do Velkar: o que cada tela faz, como o sistema funciona, atalhos e perguntas frequentes.
      </p>

      <label htmlFor="busca-ajuda" className="mt-6 block text-sm text-muted">
        Buscar na ajuda
      </label>
      <input
        id="busca-ajuda"
        type="search"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        placeholder="Ex.: pausar, câmera, atalho, espaço, cortar…"
        className="mt-1 w-full rounded-md border border-border bg-bg px-3 py-2 text-sm outline-none focus:border-accent"
      />

      <div className="mt-6 flex flex-col gap-6 lg:grid lg:grid-cols-[200px_1fr] lg:items-start">
        <nav aria-label="Índice da ajuda" className="lg:sticky lg:top-0">
          <ul className="flex flex-wrap gap-x-4 gap-y-1 lg:flex-col">
            {index.map((entry) => (
              <li key={entry.id}>
                <button
                  type="button"
                  onClick={() => scrollToSection(entry.id)}
                  className="text-left text-sm text-muted transition-colors hover:text-text"
                >
                  {entry.label}
                </button>
              </li>
            ))}
          </ul>
        </nav>

        <div className="flex min-w-0 flex-col gap-4">
          {hasQuery && topics.length === 0 && questions.length === 0 && (
            <p className="text-sm text-muted">
              {`Nada encontrado para “${query}”. Tente outra palavra ou confira o diagnóstico no fim da página.`}
            </p>
          )}

          {!hasQuery && (
            <section id="passos" className={CARD}>
              <h2 className="text-lg font-semibold">Primeiros passos</h2>
              <ol className="mt-3 flex flex-col gap-3">
                {manual.steps.map((step, i) => (
                  <li key={step.titulo} className="flex gap-3">
                    <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-accent text-sm font-semibold text-white">
                      {i + 1}
                    </span>
                    <div>
                      <p className="font-semibold">{step.titulo}</p>
                      <p className="text-sm text-muted">{step.texto}</p>
                    </div>
                  </li>
                ))}
              </ol>
            </section>
          )}

          {!hasQuery && (
            <section id="atalhos" className={CARD}>
              <h2 className="text-lg font-semibold">Atalhos de teclado</h2>
              <dl className="mt-3 flex flex-col gap-2">
                {SHORTCUTS.map(({ label, key }) => (
                  <div key={key} className="flex items-center justify-between gap-4">
                    <dt className="text-muted">{label}</dt>
                    <dd>
                      <kbd className="rounded border border-border bg-bg px-2 py-0.5 font-mono text-sm">
                        {settings ? String(settings[key]) : '—'}
                      </kbd>
                    </dd>
                  </div>
                ))}
              </dl>
              <p className="mt-3 text-xs text-muted">
                Funcionam com o programa em segundo plano. Você muda as teclas em Configurações. Na janelinha da
                câmera, a roda do mouse muda o tamanho.
              </p>
            </section>
          )}

          {topics.map((topic) => (
            <section key={topic.id} id={topic.id} className={CARD}>
              <h2 className="text-lg font-semibold">{topic.titulo}</h2>
              <p className="mt-1 text-sm text-muted">{topic.resumo}</p>
              <div className="mt-3 flex flex-col gap-2">
                {topic.itens.map((item) => (
                  <div key={item.titulo} className="rounded-lg border border-border p-3">
                    <h3 className="text-sm font-semibold">{item.titulo}</h3>
                    <p className="mt-1 text-sm text-muted">{item.texto}</p>
                  </div>
                ))}
              </div>
            </section>
          ))}

          {questions.length > 0 && (
            <section id="perguntas" className={CARD}>
              <h2 className="text-lg font-semibold">Perguntas frequentes</h2>
              <div className="mt-3 flex flex-col gap-2">
                {questions.map((q) => (
                  <details key={q.id} id={`pergunta-${q.id}`} className="rounded-lg border border-border p-3">
                    <summary className="cursor-pointer font-semibold">{q.pergunta}</summary>
                    <p className="mt-2 text-sm text-muted">{q.resposta}</p>
                  </details>
                ))}
              </div>
            </section>
          )}

          <DiagnosticsPanel />
        </div>
      </div>
    </section>
  )
}
