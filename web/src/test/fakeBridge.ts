// A stand-in for the host's `window.__velkar`, with per-command answers, a call log, emitted
// events and a switch that holds back the confirmation of subscriptions.
import { act } from '@testing-library/react'
import type { Unlisten, VelkarBridge } from '../ipc/bridge'

type Answer = (args: Record<string, unknown>) => unknown

export interface Deferred<T> {
  promise: Promise<T>
  resolve: (value: T) => void
  reject: (reason: unknown) => void
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export class FakeBridge implements VelkarBridge {
  calls: { command: string; args: Record<string, unknown> }[] = []
  listens: string[] = []
  unlistens: string[] = []
  mediaBase?: string
  /** While true, listen() answers only when releaseListens() is called. */
  holdListens = false

  private answers = new Map<string, Answer>()
  private handlers = new Map<string, Set<(payload: unknown) => void>>()
  private held: (() => void)[] = []

  /** Answers `command` with a value, or with what `fn(args)` returns (a promise is awaited). */
  answer(command: string, fn: Answer): this
  answer(command: string, value: unknown): this
  answer(command: string, value: unknown): this {
    this.answers.set(command, typeof value === 'function' ? (value as Answer) : () => value)
    return this
  }

  /** Fails `command` with an error text, as the host does. */
  fail(command: string, text: string): this {
    this.answers.set(command, () => Promise.reject(text))
    return this
  }

  callsOf(command: string) {
    return this.calls.filter((c) => c.command === command)
  }

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args })
    const answer = this.answers.get(command)
    if (!answer) return Promise.reject(`no answer for ${command} in this test`)
    try {
      return Promise.resolve(answer(args))
    } catch (e) {
      return Promise.reject(e)
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    this.listens.push(event)
    return new Promise((resolve) => {
      const confirm = () => {
        const set = this.handlers.get(event) ?? new Set()
        set.add(handler)
        this.handlers.set(event, set)
        resolve(() => {
          this.unlistens.push(event)
          set.delete(handler)
        })
      }
      if (this.holdListens) this.held.push(confirm)
      else confirm()
    })
  }

  startDragging() {
    this.calls.push({ command: 'plugin:window|start_dragging', args: {} })
  }

  releaseListens() {
    const held = this.held
    this.held = []
    held.forEach((confirm) => confirm())
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0
  }

  /** Delivers an event to every current subscriber, inside act(). */
  emit(event: string, payload: unknown) {
    act(() => {
      for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload)
    })
  }
}

export function installBridge(): FakeBridge {
  const bridge = new FakeBridge()
  window.__velkar = bridge
  return bridge
}

/** Lets pending promise callbacks run, inside act(). */
export async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve()
  })
}
