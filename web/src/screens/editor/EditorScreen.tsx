import { useSearchParams } from 'react-router'
import { ScreenTitle } from '../ScreenTitle'
import { RecordingPicker } from './RecordingPicker'
import { SegmentEditor } from './SegmentEditor'

export function EditorScreen() {
  const [params, setParams] = useSearchParams()
  const video = params.get('video')
  return (
    <section className="flex max-w-5xl flex-col gap-5">
      <ScreenTitle>Editor de vídeos</ScreenTitle>
      {video === null ? (
        <RecordingPicker onPick={(name) => setParams({ video: name })} />
      ) : (
        // Another recording gets a fresh editor: its cut list, player and export status start anew.
        <SegmentEditor key={video} name={video} onBack={() => setParams({})} />
      )}
    </section>
  )
}
