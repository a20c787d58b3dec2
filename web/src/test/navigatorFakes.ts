// Fakes for the web APIs the help screen uses, undone after each test by restore().

const saved: [object, string, PropertyDescriptor | undefined][] = []

function replace(target: object, key: string, value: unknown) {
  saved.push([target, key, Object.getOwnPropertyDescriptor(target, key)])
  Object.defineProperty(target, key, { configurable: true, value })
}

export function fakeMediaDevices(list: (() => Promise<{ kind: string }[]>) | undefined) {
  replace(navigator, 'mediaDevices', list ? { enumerateDevices: list } : undefined)
}

export function fakeClipboard(writeText: (text: string) => Promise<void>) {
  replace(navigator, 'clipboard', { writeText })
}

export function restoreNavigator() {
  while (saved.length) {
    const [target, key, descriptor] = saved.pop()!
    if (descriptor) Object.defineProperty(target, key, descriptor)
    else delete (target as Record<string, unknown>)[key]
  }
}
