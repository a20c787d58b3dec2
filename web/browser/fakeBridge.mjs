// Injected before any page script (like the host's user script, it is not subject to the page
// policy). `answers` maps a command to {value} or {error} and an optional delayMs; the scheme
// bases point at the test server's stand-ins for the custom schemes.
export function installFakeBridge({ answers, schemeBase, mediaBase }) {
  // As the host does: the window's label on the root element. The tests open a window by its route.
  const floating = /^#\/(controle|painel|camera|destaque)(?=$|[/?])/.exec(location.hash)
  const label = floating ? floating[1] : 'main'
  if (document.documentElement) document.documentElement.setAttribute('data-vlk-window', label)
  else
    new MutationObserver((_, observer) => {
      if (!document.documentElement) return
      document.documentElement.setAttribute('data-vlk-window', label)
      observer.disconnect()
    }).observe(document, { childList: true })

  const calls = []
  const handlers = new Map()
  const violations = []

  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'}`)
  })

  window.__test = {
    calls,
    violations,
    answers,
    emit(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload)
    },
    listenerCount(event) {
      return handlers.get(event)?.size ?? 0
    },
  }

  window.__velkar = Object.freeze({
    schemeBase,
    mediaBase,
    invoke(command, args) {
      calls.push({ command, args })
      const answer = window.__test.answers[command]
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          if (!answer) reject(`no answer for ${command} in this test`)
          else if ('error' in answer) reject(answer.error)
          else resolve(structuredClone(answer.value))
        }, answer?.delayMs ?? 0)
      })
    },
    listen(event, handler) {
      calls.push({ command: 'plugin:event|listen', args: { event } })
      const set = handlers.get(event) ?? new Set()
      handlers.set(event, set)
      set.add(handler)
      return Promise.resolve(() => {
        calls.push({ command: 'plugin:event|unlisten', args: { event } })
        set.delete(handler)
      })
    },
    startDragging() {
      calls.push({ command: 'plugin:window|start_dragging', args: {} })
      return Promise.resolve(null)
    },
  })
}
