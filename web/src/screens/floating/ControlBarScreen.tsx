/** The control bar window ("controle"); it keeps the opaque surface colour. */
export function ControlBarScreen() {
  return <div data-screen="controle" data-drag-region className="h-screen w-screen bg-surface" />
}
