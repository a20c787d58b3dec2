import { useEffect } from 'react'

/** The panel, camera and overlay windows are transparent: only what their page draws may show.
 *  Set through the CSSOM, which the page policy allows. */
export function useTransparentWindow(hideScrollbars: boolean) {
  useEffect(() => {
    const targets = [document.documentElement, document.body]
    for (const el of targets) {
      el.style.background = 'transparent'
      if (hideScrollbars) el.style.overflow = 'hidden'
    }
    return () => {
      for (const el of targets) {
        el.style.background = ''
        el.style.overflow = ''
      }
    }
  }, [hideScrollbars])
}
