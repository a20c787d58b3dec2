// @vitest-environment node
// Outside text (recording names, error texts, device names) must reach the page as text, and
// the release policy forbids inline styles: keep the page code off the APIs that parse markup
// or write style attributes. Hash links would leave the current route.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { expect, it } from 'vitest'

const ROOT = join(__dirname)

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return entry.name === 'test' ? [] : sources(path)
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : []
  })
}

const FORBIDDEN: [RegExp, string][] = [
  [/dangerouslySetInnerHTML/, 'markup from a string'],
  [/\.(innerHTML|outerHTML)\s*=/, 'markup from a string'],
  [/insertAdjacentHTML|document\.write|createContextualFragment/, 'markup from a string'],
  [/setAttribute\(\s*['"]style['"]/, 'a style attribute, blocked by the page policy'],
  [/\beval\(|new Function\(/, 'code from a string'],
  [/href=["'{`]+#/, 'a fragment link that changes the route'],
]

it('page code stays off markup parsing, style attributes and fragment links', () => {
  const found: string[] = []
  for (const file of sources(ROOT)) {
    const text = readFileSync(file, 'utf8')
    for (const [pattern, why] of FORBIDDEN) {
      if (pattern.test(text)) found.push(`${file.slice(ROOT.length + 1)}: ${why}`)
    }
  }
  expect(found).toEqual([])
})
