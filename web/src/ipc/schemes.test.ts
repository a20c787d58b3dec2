import { afterEach, describe, expect, it } from 'vitest'
import { previewSrc, schemeSrc, thumbSrc, videoSrc } from './schemes'

describe('scheme addresses', () => {
  afterEach(() => {
    delete window.__velkar
  })

  it.each([
    ['Aula_1-final.mp4', 'vlk-media://localhost/v%2FAula_1-final.mp4'],
    ['Aula 1.mp4', 'vlk-media://localhost/v%2FAula%201.mp4'],
    ['Gravação.mp4', 'vlk-media://localhost/v%2FGrava%C3%A7%C3%A3o.mp4'],
    ['a+b%c#d&e?f.mp4', 'vlk-media://localhost/v%2Fa%2Bb%25c%23d%26e%3Ff.mp4'],
    ["(x)!~*'.mp4", "vlk-media://localhost/v%2F(x)!~*'.mp4"],
  ])('videoSrc(%s)', (name, address) => {
    expect(videoSrc(name)).toBe(address)
  })

  it('puts video under the host loopback base when it has one', () => {
    window.__velkar = {
      invoke: async () => null,
      listen: async () => () => {},
      startDragging: () => {},
      mediaBase: 'http://127.0.0.1:40123/tok3n/',
    }
    expect(videoSrc('Aula 1.mp4')).toBe('http://127.0.0.1:40123/tok3n/v%2FAula%201.mp4')
    // Images stay on the custom scheme.
    expect(thumbSrc('0123456789abcdef.jpg')).toBe('vlk-media://localhost/t%2F0123456789abcdef.jpg')
  })

  it('takes a scheme base from the host when it gives one', () => {
    window.__velkar = {
      invoke: async () => null,
      listen: async () => () => {},
      startDragging: () => {},
      schemeBase: { 'vlk-preview': 'http://127.0.0.1:9/__scheme/vlk-preview/' },
    }
    expect(previewSrc(3)).toBe('http://127.0.0.1:9/__scheme/vlk-preview/latest?t=3')
    expect(thumbSrc('a b.jpg')).toBe('vlk-media://localhost/t%2Fa%20b.jpg')
  })

  it('builds the preview and generic addresses', () => {
    expect(previewSrc(7)).toBe('vlk-preview://localhost/latest?t=7')
    expect(schemeSrc('a/b c', 'vlk-preview')).toBe('vlk-preview://localhost/a%2Fb%20c')
  })
})
