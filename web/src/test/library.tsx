// Shared pieces of the library screens' tests: recording items and a router that shows where a link went.
import { render } from '@testing-library/react'
import type { ReactNode } from 'react'
import { MemoryRouter, Route, Routes, useLocation } from 'react-router'
import type { RecordingItem } from '../ipc/types'

export const recordingItem = (name: string, over: Partial<RecordingItem> = {}): RecordingItem => ({
  name,
  path: `/home/ana/Vídeos/Velkar/${name}`,
  sizeBytes: 5_505_024,
  modifiedMs: Date.UTC(2025, 2, 5, 17, 7),
  durationMs: null,
  thumb: null,
  ...over,
})

function Where() {
  const location = useLocation()
  return <div data-testid="where">{location.pathname + location.search}</div>
}

/** Renders `element` at `path`, with every other route drawing only the current address. */
export function renderAt(entry: string, path: string, element: ReactNode) {
  return render(
    <MemoryRouter initialEntries={[entry]}>
      <Routes>
        <Route
          path={path}
          element={
            <>
              {element}
              <Where />
            </>
          }
        />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  )
}
