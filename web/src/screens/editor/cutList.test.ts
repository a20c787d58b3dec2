// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { Segment } from '../../ipc/types'
import {
  initialSegments,
  keptTotalMs,
  removeSegment,
  setSegmentEnd,
  setSegmentStart,
  splitSegment,
} from './cutList'

const seg = (startMs: number, endMs: number): Segment => ({ startMs, endMs })

describe('cut list', () => {
  it.each([
    [60_000, [seg(0, 60_000)]],
    [60_000.4, [seg(0, 60_000)]],
    [1234.5, [seg(0, 1235)]],
    [100, [seg(0, 100)]],
    [99.9, []],
    [0, []],
  ])('initialSegments(%s)', (d, expected) => {
    expect(initialSegments(d)).toEqual(expected)
  })

  it('splits only inside a segment, at least 100 ms from its edges', () => {
    const once = splitSegment([seg(0, 60_000)], 20_000)
    expect(once).toEqual([seg(0, 20_000), seg(20_000, 60_000)])
    // 50 ms either side of the cut made above: too close to an edge of both ranges.
    expect(splitSegment(once, 19_950)).toBe(once)
    expect(splitSegment(once, 20_050)).toBe(once)
    // Exactly 100 ms inside is allowed, and the cut is rounded.
    expect(splitSegment([seg(0, 1000)], 100)).toEqual([seg(0, 100), seg(100, 1000)])
    expect(splitSegment([seg(0, 1000)], 500.6)).toEqual([seg(0, 501), seg(501, 1000)])
    // In a gap left by a removed range nothing happens.
    const gap = [seg(0, 10_000), seg(20_000, 30_000)]
    expect(splitSegment(gap, 15_000)).toBe(gap)
    expect(splitSegment([], 5)).toEqual([])
  })

  it('moves a start no earlier than the previous end and no later than 100 ms before its own end', () => {
    const list = [seg(0, 20_000), seg(30_000, 60_000)]
    expect(setSegmentStart(list, 1, 10_000)).toEqual([seg(0, 20_000), seg(20_000, 60_000)])
    expect(setSegmentStart(list, 1, 59_950)).toEqual([seg(0, 20_000), seg(59_900, 60_000)])
    expect(setSegmentStart(list, 0, -500)).toEqual([seg(0, 20_000), seg(30_000, 60_000)])
    expect(setSegmentStart(list, 1, 40_000.5)).toEqual([seg(0, 20_000), seg(40_001, 60_000)])
    expect(setSegmentStart(list, 2, 1)).toBe(list)
  })

  it('moves an end no later than the next start (or the duration) and no earlier than 100 ms after its start', () => {
    const list = [seg(0, 20_000), seg(30_000, 59_000)]
    expect(setSegmentEnd(list, 1, 70_000, 60_000.4)).toEqual([seg(0, 20_000), seg(30_000, 60_000)])
    expect(setSegmentEnd(list, 0, 45_000, 60_000)).toEqual([seg(0, 30_000), seg(30_000, 59_000)])
    expect(setSegmentEnd(list, 0, 50, 60_000)).toEqual([seg(0, 100), seg(30_000, 59_000)])
    expect(setSegmentEnd(list, -1, 50, 60_000)).toBe(list)
  })

  it('never removes the last range; the kept total follows the gaps', () => {
    const one = [seg(0, 60_000)]
    expect(removeSegment(one, 0)).toBe(one)
    const three = [seg(0, 20_000), seg(20_000, 40_000), seg(40_000, 60_000)]
    const two = removeSegment(three, 1)
    expect(two).toEqual([seg(0, 20_000), seg(40_000, 60_000)])
    expect(keptTotalMs(three)).toBe(60_000)
    expect(keptTotalMs(two)).toBe(40_000)
    expect(removeSegment(three, 3)).toBe(three)
    expect(keptTotalMs([])).toBe(0)
  })
})
