// Addresses of the program's custom schemes. The whole path travels as one percent-encoded
// component ("v/Aula 1.mp4" -> "v%2FAula%201.mp4"); the handlers decode it before splitting.
import { mediaBase, schemeBase } from './bridge'

export type Scheme = 'vlk-preview' | 'vlk-media'

// encodeURIComponent keeps exactly A-Z a-z 0-9 - _ . ! ~ * ' ( ) and writes upper-case hex.
const encodePath = (path: string) => encodeURIComponent(path)

export function schemeSrc(path: string, scheme: Scheme): string {
  return schemeBase(scheme) + encodePath(path)
}

export function previewSrc(counter: number): string {
  return `${schemeSrc('latest', 'vlk-preview')}?t=${counter}`
}

/** Video cannot play from a custom scheme in this web view, so the host serves it from a
 *  loopback listener; its base replaces the scheme's when the host gives one. */
export function videoSrc(name: string): string {
  const base = mediaBase()
  const path = `v/${name}`
  return base ? base + encodePath(path) : schemeSrc(path, 'vlk-media')
}

export function thumbSrc(thumb: string): string {
  return schemeSrc(`t/${thumb}`, 'vlk-media')
}
