import { Outlet } from 'react-router'
import { watchRecordingStatus } from '../lib/recordingStatus'
import { NavMenu } from './NavMenu'

export function MainLayout() {
  const { status } = watchRecordingStatus()
  return (
    <div className="flex h-screen bg-bg text-text">
      <NavMenu recording={status.state === 'recording'} />
      <main className="min-w-0 flex-1 overflow-y-auto p-8">
        <Outlet />
      </main>
    </div>
  )
}
