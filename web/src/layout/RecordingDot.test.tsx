import { describe, expect, it, vi } from 'vitest'
import { render, screen } from '@testing-library/react'
import { RecordingDot } from './RecordingDot'

describe('RecordingDot', () => {
  it.each([
    [0, 'opacity-100'],
    [999, 'opacity-100'],
    [1000, 'opacity-50'],
    [1999, 'opacity-50'],
    [2000, 'opacity-100'],
    [754_000, 'opacity-100'],
    [755_250, 'opacity-50'],
  ])('blinking at %i ms of the recording: %s', (elapsedMs, look) => {
    render(<RecordingDot data-testid="dot" className="bg-accent" blinking elapsedMs={elapsedMs} still="opacity-60" />)
    expect(screen.getByTestId('dot').className).toBe(`bg-accent ${look}`)
  })

  it('keeps its still look whatever the clock says, and runs no timer of its own', () => {
    vi.useFakeTimers()
    const { rerender } = render(<RecordingDot data-testid="dot" blinking={false} elapsedMs={1000} still="opacity-60" />)
    expect(screen.getByTestId('dot').className).toBe('opacity-60')
    rerender(<RecordingDot data-testid="dot" blinking elapsedMs={1000} />)
    expect(screen.getByTestId('dot').className).toBe('opacity-50')
    expect(vi.getTimerCount()).toBe(0)
    vi.useRealTimers()
  })
})
