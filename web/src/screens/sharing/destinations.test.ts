import { describe, expect, it, vi } from 'vitest'
import { YOUTUBE_URL_KEY } from '../../lib/storage'
import {
  YOUTUBE_UPLOAD,
  defaultTitle,
  loadYouTubeAddress,
  saveYouTubeAddress,
  uploadPercent,
  validateYouTubeAddress,
} from './destinations'

describe('defaultTitle', () => {
  it.each([
    ['Aula_final_v2.mp4', 'Aula final v2'],
    ['Gravacao_2025-03-05_14-07-00.mp4', 'Gravacao 2025-03-05 14-07-00'],
    ['sem_ponto', 'sem ponto'],
    ['_nome_.avi', 'nome'],
    ['a.b.mp4', 'a.b'],
    ['termina.', 'termina.'],
    ['.mp4', ''],
  ])('%s', (name, title) => {
    expect(defaultTitle(name)).toBe(title)
  })
})

describe('validateYouTubeAddress', () => {
  const NOT_YOUTUBE = 'Use um endereço do YouTube (youtube.com).'
  it.each([
    ['  https://www.youtube.com/upload  ', null],
    ['https://studio.youtube.com/channel/UC123/videos', null],
    ['https://YouTube.com/', null],
    ['https://youtu.be/abc', null],
    ['http://www.youtube.com/upload', 'O endereço precisa começar com https://'],
    ['javascript:alert(1)', 'O endereço precisa começar com https://'],
    ['https://ana@www.youtube.com/upload', 'Endereço inválido.'],
    ['https://:segredo@www.youtube.com/upload', 'Endereço inválido.'],
    ['https://www.youtube.com.evil.example/upload', NOT_YOUTUBE],
    ['https://notyoutube.com/', NOT_YOUTUBE],
    ['https://example.com/?u=youtube.com', NOT_YOUTUBE],
    ['www.youtube.com/upload', 'Digite um endereço completo, começando com https://'],
    ['', 'Digite um endereço completo, começando com https://'],
  ])('%j', (text, message) => {
    expect(validateYouTubeAddress(text)).toBe(message)
  })
})

describe('stored YouTube page', () => {
  it('reads the upload page when nothing usable is stored, else the text as stored', () => {
    expect(loadYouTubeAddress()).toBe(YOUTUBE_UPLOAD)
    localStorage.setItem(YOUTUBE_URL_KEY, '')
    expect(loadYouTubeAddress()).toBe(YOUTUBE_UPLOAD)
    saveYouTubeAddress('https://studio.youtube.com/')
    expect(localStorage.getItem(YOUTUBE_URL_KEY)).toBe('https://studio.youtube.com/')
    expect(loadYouTubeAddress()).toBe('https://studio.youtube.com/')
  })

  it('gives the upload page when storage cannot be read, and ignores a refused write', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError')
    })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    expect(loadYouTubeAddress()).toBe(YOUTUBE_UPLOAD)
    expect(() => saveYouTubeAddress('https://youtu.be/x')).not.toThrow()
  })
})

describe('uploadPercent', () => {
  it.each([
    [0, 0, 0],
    [500, 0, 0],
    [1, 3, 33],
    [999, 1000, 99],
    [1000, 1000, 100],
    [2000, 1000, 100],
  ])('%i of %i', (sent, total, percent) => {
    expect(uploadPercent(sent, total)).toBe(percent)
  })
})
