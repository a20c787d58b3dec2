import { ScreenTitle } from './ScreenTitle'

export function SettingsScreen() {
  return (
    <section>
      <ScreenTitle>Configurações</ScreenTitle>
    </section>
  )
}
