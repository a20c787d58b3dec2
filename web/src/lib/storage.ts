// Web storage is shared by all windows of the program (one origin) and survives restarts.

export const COUNTDOWN_KEY = 'vlk:contagem:v1'
export const YOUTUBE_URL_KEY = 'vlk:youtube-url:v1'

function readItem(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

function readCountdown(accepted: readonly number[]): number {
  const raw = readItem(COUNTDOWN_KEY)
  const value = accepted.find((n) => String(n) === raw)
  return value ?? 0
}

/** The countdown as the recording set-up screen reads it: 0, 3, 5 or 10, anything else 0. */
export function readRecordCountdown(): number {
  return readCountdown([0, 3, 5, 10])
}

/** The countdown as the recording panel reads it: 3, 5 or 10, anything else 0 (none). */
export function readPanelCountdown(): number {
  return readCountdown([3, 5, 10])
}

/** Stores the countdown; a storage that refuses the write is ignored. */
export function writeCountdown(seconds: number): void {
  try {
    window.localStorage.setItem(COUNTDOWN_KEY, String(seconds))
  } catch {
    // The choice then holds only while the screen stays open.
  }
}
