import { ScreenTitle } from './ScreenTitle'

export function ShareScreen() {
  return (
    <section>
      <ScreenTitle>Compartilhar</ScreenTitle>
    </section>
  )
}
