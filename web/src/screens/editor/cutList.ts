// The editor's cut list: the kept time ranges of one recording, whole milliseconds. Every operation keeps
// the list ordered, without overlaps (touching is fine), each range at least MIN_SEGMENT_MS long and
// inside [0, duration]; one that cannot apply returns the list it was given.
import type { Segment } from '../../ipc/types'

export const MIN_SEGMENT_MS = 100

export function initialSegments(durationMs: number): Segment[] {
  return durationMs >= MIN_SEGMENT_MS ? [{ startMs: 0, endMs: Math.round(durationMs) }] : []
}

export function keptTotalMs(segments: readonly Segment[]): number {
  return segments.reduce((sum, s) => sum + (s.endMs - s.startMs), 0)
}

export function splitSegment(segments: Segment[], t: number): Segment[] {
  const i = segments.findIndex((s) => s.startMs + MIN_SEGMENT_MS <= t && t <= s.endMs - MIN_SEGMENT_MS)
  if (i < 0) return segments
  const at = Math.round(t)
  const { startMs, endMs } = segments[i]
  return [...segments.slice(0, i), { startMs, endMs: at }, { startMs: at, endMs }, ...segments.slice(i + 1)]
}

export function setSegmentStart(segments: Segment[], i: number, t: number): Segment[] {
  const segment = segments[i]
  if (!segment) return segments
  const lower = i > 0 ? segments[i - 1].endMs : 0
  const startMs = Math.round(Math.min(Math.max(t, lower), segment.endMs - MIN_SEGMENT_MS))
  return segments.map((s, j) => (j === i ? { ...s, startMs } : s))
}

export function setSegmentEnd(segments: Segment[], i: number, t: number, durationMs: number): Segment[] {
  const segment = segments[i]
  if (!segment) return segments
  const upper = i + 1 < segments.length ? segments[i + 1].startMs : Math.round(durationMs)
  const endMs = Math.round(Math.max(Math.min(t, upper), segment.startMs + MIN_SEGMENT_MS))
  return segments.map((s, j) => (j === i ? { ...s, endMs } : s))
}

export function removeSegment(segments: Segment[], i: number): Segment[] {
  if (segments.length <= 1 || !segments[i]) return segments
  return segments.filter((_, j) => j !== i)
}
