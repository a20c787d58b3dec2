// Shared formatting helpers. Halves round upwards (Math.round); no thousands separators.
import type { EncoderInfo } from '../ipc/types'

const pad2 = (n: number) => String(n).padStart(2, '0')
const comma = (text: string) => text.replace('.', ',')

const KIB = 1024
const MIB = 1024 * 1024
const GIB = 1024 * 1024 * 1024

/** HH:MM:SS of whole seconds; hours are not limited. */
export function formatDuration(ms: number): string {
  const s = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0
  const hours = Math.floor(s / 3600)
  const minutes = Math.floor((s % 3600) / 60)
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(s % 60)}`
}

export function formatSize(bytes: number): string {
  if (bytes < MIB) return `${Math.max(1, Math.round(bytes / KIB))} KB`
  if (bytes < GIB) return `${comma((bytes / MIB).toFixed(1))} MB`
  return `${comma((bytes / GIB).toFixed(2))} GB`
}

/** Local date and time, DD/MM/YYYY HH:MM. */
export function formatDateTime(ms: number): string {
  const d = new Date(ms)
  return `${pad2(d.getDate())}/${pad2(d.getMonth() + 1)}/${d.getFullYear()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`
}

/** HH:MM:SS.t, rounded to the nearest tenth of a second. */
export function formatTenths(ms: number): string {
  const rounded = Math.round(ms / 100)
  const t = Number.isFinite(rounded) ? Math.max(0, rounded) : 0
  return `${formatDuration(Math.floor(t / 10) * 1000)}.${t % 10}`
}

/** A number of MiB as GB with one decimal. */
export function formatGigabytes(mib: number): string {
  return `${comma((mib / 1024).toFixed(1))} GB`
}

export function encoderLabel(e: Pick<EncoderInfo, 'codec' | 'vendor'>): string {
  const codec = e.codec === 'h265' ? 'H.265' : 'H.264'
  const maker = e.vendor === 'CPU' ? 'processador' : e.vendor
  return `${codec} (${maker})`
}

/** Level meter position, 0 to 100, on a -60..0 dB scale. */
export function meterPercent(peak: number): number {
  if (!Number.isFinite(peak) || peak <= 0) return 0
  const db = 20 * Math.log10(Math.min(peak, 1))
  return Math.min(100, Math.max(0, ((db + 60) / 60) * 100))
}

/** The last name of a path, split on either slash. */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return path.slice(cut + 1)
}

/** A count with its noun in the number it needs: "1 aviso", "2 avisos". */
export function counted(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`
}
