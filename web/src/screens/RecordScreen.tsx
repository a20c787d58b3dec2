import { ScreenTitle } from './ScreenTitle'

export function RecordScreen() {
  return (
    <section>
      <ScreenTitle>Gravar tela</ScreenTitle>
    </section>
  )
}
