import type { HTMLAttributes } from 'react'

type Props = HTMLAttributes<HTMLSpanElement> & {
  blinking: boolean
  /** The recording's clock: the dot is lit in its even seconds and dimmed in its odd ones. */
  elapsedMs: number
  /** Classes while not blinking, its colour among them. */
  still?: string
  'data-testid'?: string
  'data-drag-region'?: boolean
}

/** Whether a blinking dot is in its dimmed half at `elapsedMs` of the recording. */
function dimmedAt(elapsedMs: number): boolean {
  return Math.floor(elapsedMs / 1000) % 2 === 1
}

/** The red recording dot: lit and dimmed by turns while `blinking`, a second each. It follows the
 *  recording's clock, not a timer of its own: the dot changes in the same update as the time shown
 *  beside it, so the blink costs the window no drawing of its own (without a GPU every change of the
 *  page is a repaint, and any animation, even a stepped one, keeps the page drawing frame by frame).
 *  The dimmed half is a paler red, not a faded dot: a faded element gets a layer of its own, and
 *  each change of layers draws the whole column around the dot again, not just the dot. */
export function RecordingDot({ blinking, elapsedMs, still = '', className = '', ...rest }: Props) {
  const look = blinking ? (dimmedAt(elapsedMs) ? 'bg-accent-dim' : 'bg-accent') : still
  return <span {...rest} className={`${className} ${look}`.trim()} />
}
