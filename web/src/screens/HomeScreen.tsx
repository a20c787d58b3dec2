import { ScreenTitle } from './ScreenTitle'

export function HomeScreen() {
  return (
    <section>
      <ScreenTitle>Início</ScreenTitle>
    </section>
  )
}
