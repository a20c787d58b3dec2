import { useLayoutEffect, useRef } from 'react'
import { Outlet, useLocation } from 'react-router'
import { watchRecordingStatus } from '../lib/recordingStatus'
import { NavMenu } from './NavMenu'

export function MainLayout() {
  const { status } = watchRecordingStatus()
  const { pathname, search } = useLocation()
  const content = useRef<HTMLElement | null>(null)
  // One scrolling area serves every screen: a screen opened (or a recording opened in it) starts at its top,
  // not where the previous one was left.
  useLayoutEffect(() => {
    if (content.current) content.current.scrollTop = 0
  }, [pathname, search])
  return (
    <div className="flex h-screen bg-bg text-text">
      <NavMenu recording={status.state === 'recording'} elapsedMs={status.elapsedMs} />
      <main ref={content} className="min-w-0 flex-1 overflow-y-auto p-8">
        <Outlet />
      </main>
    </div>
  )
}
