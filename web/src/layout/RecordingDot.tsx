import type { HTMLAttributes } from 'react'
import { blinkClass, useBlink } from '../lib/blink'

type Props = HTMLAttributes<HTMLSpanElement> & {
  blinking: boolean
  /** Classes while not blinking. */
  still?: string
  'data-testid'?: string
  'data-drag-region'?: boolean
}

/** The red recording dot: lit and dimmed by turns while `blinking`. Its own component, so a blink
 *  draws the dot again and nothing around it. */
export function RecordingDot({ blinking, still = '', className = '', ...rest }: Props) {
  const dim = useBlink(blinking)
  return <span {...rest} className={`${className} ${blinking ? blinkClass(dim) : still}`.trim()} />
}
