import { useTransparentWindow } from './transparent'

/** The recording panel window ("painel"). */
export function PanelScreen() {
  useTransparentWindow(true)
  return <div data-screen="painel" className="h-screen w-screen" />
}
