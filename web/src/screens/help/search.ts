// Help search: accents and case are folded on both sides; every token must occur (AND),
// anywhere, also inside a word. Shown entries keep their stored order.
import type { HelpQuestion, HelpTopic } from './content'

export function foldText(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()
}

export function searchTokens(query: string): string[] {
  return foldText(query)
    .split(/\s+/)
    .filter((token) => token !== '')
}

export function matchesAll(text: string, tokens: readonly string[]): boolean {
  const folded = foldText(text)
  return tokens.every((token) => folded.includes(token))
}

/** A topic whose title or summary matches is shown whole; otherwise only its matching items,
 *  each searched together with the topic's title. A topic left without items is dropped. */
export function filterTopics(topics: readonly HelpTopic[], tokens: readonly string[]): HelpTopic[] {
  if (tokens.length === 0) return [...topics]
  const shown: HelpTopic[] = []
  for (const topic of topics) {
    if (matchesAll(`${topic.titulo} ${topic.resumo}`, tokens)) {
      shown.push(topic)
      continue
    }
    const itens = topic.itens.filter((item) =>
      matchesAll(`${item.titulo} ${item.texto} ${item.palavras ?? ''} ${topic.titulo}`, tokens),
    )
    if (itens.length > 0) shown.push({ ...topic, itens })
  }
  return shown
}

export function filterQuestions(questions: readonly HelpQuestion[], tokens: readonly string[]): HelpQuestion[] {
  return questions.filter((q) => matchesAll(`${q.pergunta} ${q.resposta} ${q.palavras}`, tokens))
}
