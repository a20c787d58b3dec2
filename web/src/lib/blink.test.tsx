import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, render, screen } from '@testing-library/react'
import { RecordingDot } from '../layout/RecordingDot'

afterEach(() => {
  vi.useRealTimers()
})

function Dots({ a, b }: { a: boolean; b: boolean }) {
  return (
    <>
      <RecordingDot data-testid="a" blinking={a} still="opacity-60" />
      <RecordingDot data-testid="b" blinking={b} />
    </>
  )
}

describe('RecordingDot', () => {
  it('blinking dots change together once a second on one timer, and a stopped one stays still', async () => {
    vi.useFakeTimers()
    const { rerender, unmount } = render(<Dots a b />)
    const dot = (id: string) => screen.getByTestId(id).className
    expect([dot('a'), dot('b')]).toEqual(['opacity-100', 'opacity-100'])
    expect(vi.getTimerCount()).toBe(1)
    await act(() => vi.advanceTimersByTimeAsync(999))
    expect(dot('a')).toBe('opacity-100')
    await act(() => vi.advanceTimersByTimeAsync(1))
    expect([dot('a'), dot('b')]).toEqual(['opacity-50', 'opacity-50'])
    await act(() => vi.advanceTimersByTimeAsync(1000))
    expect([dot('a'), dot('b')]).toEqual(['opacity-100', 'opacity-100'])

    await act(() => vi.advanceTimersByTimeAsync(1000))
    rerender(<Dots a={false} b />)
    expect([dot('a'), dot('b')]).toEqual(['opacity-60', 'opacity-50'])
    // With no dot left blinking, no timer is left either, and the next blink starts lit.
    rerender(<Dots a={false} b={false} />)
    expect(vi.getTimerCount()).toBe(0)
    rerender(<Dots a b={false} />)
    expect(dot('a')).toBe('opacity-100')
    unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})
