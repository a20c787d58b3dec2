import { useTransparentWindow } from './transparent'

/** The camera bubble window ("camera"). */
export function CameraScreen() {
  useTransparentWindow(true)
  return <div data-screen="camera" className="h-screen w-screen" />
}
