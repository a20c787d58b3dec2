import { useTransparentWindow } from './transparent'

/** The click and key highlight overlay ("destaque"), over a whole monitor. */
export function HighlightScreen() {
  useTransparentWindow(false)
  return <div data-screen="destaque" className="pointer-events-none h-screen w-screen" />
}
