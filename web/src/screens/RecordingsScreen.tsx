import { ScreenTitle } from './ScreenTitle'

export function RecordingsScreen() {
  return (
    <section>
      <ScreenTitle>Minhas gravações</ScreenTitle>
    </section>
  )
}
