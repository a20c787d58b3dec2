import { describe, expect, it, vi } from 'vitest'
import { render, screen } from '@testing-library/react'
import { RecordingDot } from './RecordingDot'

describe('RecordingDot', () => {
  it.each([
    [0, 'bg-accent'],
    [999, 'bg-accent'],
    [1000, 'bg-accent-dim'],
    [1999, 'bg-accent-dim'],
    [2000, 'bg-accent'],
    [754_000, 'bg-accent'],
    [755_250, 'bg-accent-dim'],
  ])('blinking at %i ms of the recording: %s', (elapsedMs, look) => {
    render(<RecordingDot data-testid="dot" className="size-3" blinking elapsedMs={elapsedMs} still="bg-accent opacity-60" />)
    expect(screen.getByTestId('dot').className).toBe(`size-3 ${look}`)
  })

  it('keeps its still look whatever the clock says, and runs no timer of its own', () => {
    vi.useFakeTimers()
    const { rerender } = render(<RecordingDot data-testid="dot" blinking={false} elapsedMs={1000} still="bg-accent opacity-60" />)
    expect(screen.getByTestId('dot').className).toBe('bg-accent opacity-60')
    rerender(<RecordingDot data-testid="dot" blinking elapsedMs={1000} />)
    expect(screen.getByTestId('dot').className).toBe('bg-accent-dim')
    expect(vi.getTimerCount()).toBe(0)
    vi.useRealTimers()
  })
})
