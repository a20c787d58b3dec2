// The only code that talks to the host. The host puts `window.__velkar` into every page of ours
// before any script runs; browser and component tests put a fake one in its place.

export type Unlisten = () => void

export interface VelkarBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>
  startDragging(): unknown
  /** Base address of the loopback listener that serves recorded video, ending in "/". */
  mediaBase?: string
  /** Base address per custom scheme, ending in "/", where the host serves a scheme somewhere
   *  other than "{scheme}://localhost/" (the browser tests serve them over plain HTTP). */
  schemeBase?: Readonly<Record<string, string>>
}

declare global {
  interface Window {
    __velkar?: VelkarBridge
  }
}

// Shown only when the page is opened outside the program (a plain browser).
const NO_BRIDGE = 'A janela não está ligada ao Velkar.'

function bridge(): VelkarBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__velkar
}

/** The error text as the program wrote it; screens show it unchanged. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  return String(reason)
}

/** Calls a program command; resolves with its JSON answer, rejects with its error text. */
export async function invokeCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const host = bridge()
  if (!host) throw NO_BRIDGE
  try {
    return (await host.invoke(command, args)) as T
  } catch (reason) {
    throw errorText(reason)
  }
}

/** Subscribes to an event; the handler gets only the payload. The unsubscribe action may be
 *  called more than once. */
export async function listenEvent<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const host = bridge()
  if (!host) throw NO_BRIDGE
  const unlisten = await host.listen(event, (payload) => handler(payload as T))
  let done = false
  return () => {
    if (done) return
    done = true
    unlisten()
  }
}

/** Subscribes for as long as the caller wants, with a synchronous stop: after stop() no payload
 *  reaches the handler, and a subscription confirmed only after stop() is undone at once.
 *  A failed subscription is not reported; the handler then simply gets nothing. */
export function subscribe<T>(
  listen: (handler: (payload: T) => void) => Promise<Unlisten>,
  handler: (payload: T) => void,
): () => void {
  let active = true
  let unlisten: Unlisten | null = null
  listen((payload) => {
    if (active) handler(payload)
  }).then(
    (u) => {
      if (active) unlisten = u
      else u()
    },
    () => {},
  )
  return () => {
    active = false
    unlisten?.()
    unlisten = null
  }
}

/** The loopback base for recorded video, when the host has one. */
export function mediaBase(): string | undefined {
  return bridge()?.mediaBase
}

/** Where a custom scheme's resources are reached. */
export function schemeBase(scheme: string): string {
  return bridge()?.schemeBase?.[scheme] ?? `${scheme}://localhost/`
}
