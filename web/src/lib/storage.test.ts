import { describe, expect, it, vi } from 'vitest'
import { COUNTDOWN_KEY, readPanelCountdown, readRecordCountdown, writeCountdown } from './storage'

describe('countdown storage', () => {
  it.each([
    [null, 0, 0],
    ['0', 0, 0],
    ['3', 3, 3],
    ['5', 5, 5],
    ['10', 10, 10],
    ['7', 0, 0],
    ['abc', 0, 0],
    ['', 0, 0],
  ])('stored %j reads %s on the record screen and %s on the panel', (stored, record, panel) => {
    if (stored !== null) localStorage.setItem(COUNTDOWN_KEY, stored)
    expect(readRecordCountdown()).toBe(record)
    expect(readPanelCountdown()).toBe(panel)
  })

  it('reads 0 from a storage that cannot be read and ignores a refused write', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(readRecordCountdown()).toBe(0)
    expect(readPanelCountdown()).toBe(0)
    expect(() => writeCountdown(5)).not.toThrow()
  })

  it('writes the decimal text', () => {
    writeCountdown(10)
    expect(localStorage.getItem(COUNTDOWN_KEY)).toBe('10')
  })
})
