// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { HELP_QUESTIONS, HELP_TOPICS } from './content'
import { filterQuestions, filterTopics, foldText, matchesAll, searchTokens } from './search'

const shown = (query: string) => {
  const tokens = searchTokens(query)
  return {
    topics: Object.fromEntries(filterTopics(HELP_TOPICS, tokens).map((t) => [t.id, t.itens.map((i) => i.titulo)])),
    questions: filterQuestions(HELP_QUESTIONS, tokens).map((q) => q.id),
  }
}

const topic = (id: string) => HELP_TOPICS.find((t) => t.id === id)!

describe('folding and tokens', () => {
  it.each([
    ['Câmera', 'camera'],
    ['ESPAÇO', 'espaco'],
    ['Ação É', 'acao e'],
  ])('foldText(%s) = %s', (text, folded) => {
    expect(foldText(text)).toBe(folded)
  })

  it('cuts at runs of white space and drops empty pieces', () => {
    expect(searchTokens('  Câmera \t  PAUSAR\n')).toEqual(['camera', 'pausar'])
    expect(searchTokens('   ')).toEqual([])
  })

  it('needs every token, also inside words', () => {
    expect(matchesAll('Como o menu está organizado: telas', ['tela', 'menu'])).toBe(true)
    expect(matchesAll('Como o menu está organizado', ['tela', 'menu'])).toBe(false)
  })
})

describe('filtering the manual', () => {
  it('CAMERA matches across case and accents, by title, item words and questions', () => {
    const { topics, questions } = shown('CAMERA')
    expect(topics['painel-camera']).toEqual(topic('painel-camera').itens.map((i) => i.titulo))
    expect(topics['visao-geral']).toContain('O que ele faz')
    expect(questions).toEqual(expect.arrayContaining(['camera', 'barra-no-video']))
  })

  it('a matching topic title shows the topic whole', () => {
    expect(shown('barrinha').topics['painel-camera']).toHaveLength(3)
  })

  it('each item is searched together with its topic title', () => {
    expect(shown('camera pausar').topics['painel-camera']).toEqual(['Barrinha de controle'])
  })

  it('all tokens must occur', () => {
    // "Atalhos globais" and the F9 question hold only f9; the camera entries only camera.
    expect(shown('f9')).not.toEqual({ topics: {}, questions: [] })
    expect(shown('f9 camera')).toEqual({ topics: {}, questions: [] })
  })

  it('a token matches inside a word', () => {
    expect(shown('tela').topics['visao-geral']).toContain('Como o menu está organizado')
  })

  it.each(['', '   '])('query %j shows everything', (query) => {
    const { topics, questions } = shown(query)
    expect(Object.keys(topics)).toHaveLength(HELP_TOPICS.length)
    expect(questions).toHaveLength(HELP_QUESTIONS.length)
  })

  it('a query without match shows nothing', () => {
    expect(shown('zzz')).toEqual({ topics: {}, questions: [] })
  })

  it('keeps the stored order', () => {
    const ids = Object.keys(shown('a').topics)
    expect(ids).toEqual(HELP_TOPICS.map((t) => t.id).filter((id) => ids.includes(id)))
  })
})

describe('manual content', () => {
  it('search words are written folded, and section ids are unique', () => {
    const words = [...HELP_TOPICS.flatMap((t) => t.itens.map((i) => i.palavras ?? '')), ...HELP_QUESTIONS.map((q) => q.palavras)]
    for (const w of words) expect(foldText(w)).toBe(w)
    const ids = [...HELP_TOPICS.map((t) => t.id), 'passos', 'atalhos', 'perguntas', 'diagnostico']
    expect(new Set(ids).size).toBe(ids.length)
  })
})
