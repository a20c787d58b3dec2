import { ScreenTitle } from './ScreenTitle'

export function EditorScreen() {
  return (
    <section>
      <ScreenTitle>Editor de vídeos</ScreenTitle>
    </section>
  )
}
