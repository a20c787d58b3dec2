// Where the sharing screen sends the user, and the one YouTube page it keeps. The program's own check of
// `open_external` accepts these same hosts.
import { YOUTUBE_URL_KEY } from '../../lib/storage'

export const WHATSAPP_WEB = 'https://web.whatsapp.com/'
export const TELEGRAM_WEB = 'https://web.telegram.org/a/'
export const YOUTUBE_UPLOAD = 'https://www.youtube.com/upload'

const YOUTUBE_DOMAIN = 'youtube.com'
const YOUTUBE_SHORT_DOMAIN = 'youtu.be'

/** The name without its extension, "_" read as a blank: "Aula_final_v2.mp4" -> "Aula final v2". */
export function defaultTitle(name: string): string {
  return name.replace(/\.[^.]+$/, '').replaceAll('_', ' ').trim()
}

/** Nothing when the text is a YouTube address the page may keep, else the sentence that says why not. */
export function validateYouTubeAddress(text: string): string | null {
  let url: URL
  try {
    url = new URL(text.trim())
  } catch {
    return 'Digite um endereço completo, começando com https://'
  }
  if (url.protocol !== 'https:') return 'O endereço precisa começar com https://'
  if (url.username !== '' || url.password !== '') return 'Endereço inválido.'
  const host = url.hostname.toLowerCase()
  if (host !== YOUTUBE_DOMAIN && !host.endsWith('.' + YOUTUBE_DOMAIN) && host !== YOUTUBE_SHORT_DOMAIN)
    return `Use um endereço do YouTube (${YOUTUBE_DOMAIN}).`
  return null
}

/** The stored page, or the upload page when nothing usable is stored. Taken as stored: it only ever
 *  reaches `open_external`, which checks it again. */
export function loadYouTubeAddress(): string {
  try {
    const stored = window.localStorage.getItem(YOUTUBE_URL_KEY)
    return stored ? stored : YOUTUBE_UPLOAD
  } catch {
    return YOUTUBE_UPLOAD
  }
}

export function saveYouTubeAddress(text: string): void {
  try {
    window.localStorage.setItem(YOUTUBE_URL_KEY, text)
  } catch {
    // Then it holds only while the screen stays open.
  }
}

/** Whole percent of an upload; 0 while the size is unknown. */
export function uploadPercent(sentBytes: number, totalBytes: number): number {
  return totalBytes > 0 ? Math.min(100, Math.floor((sentBytes / totalBytes) * 100)) : 0
}
