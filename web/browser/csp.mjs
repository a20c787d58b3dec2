// The release page policy the browser tests serve. The program's own text is taken from the
// native configuration when it holds one as adjacent string literals; otherwise the same policy
// is written out here in this web view's spelling of the scheme origins.
import { existsSync, readFileSync } from 'node:fs'

const FALLBACK = [
  "default-src 'self'",
  "img-src 'self' data: asset: asset://localhost vlk-preview://localhost vlk-preview: vlk-media://localhost vlk-media:",
  "media-src 'self' vlk-media://localhost vlk-media:",
  "style-src 'self'",
  "connect-src 'self' ipc: ipc://localhost",
].join('; ')

/** Concatenations of adjacent C++ string literals, in file order. */
function literalRuns(source) {
  const runs = []
  const token = /"((?:[^"\\\n]|\\.)*)"|\/\/[^\n]*|\/\*[\s\S]*?\*\/|(\s+)|([^"\s/]+|\/)/g
  let run = null
  for (const m of source.matchAll(token)) {
    if (m[1] !== undefined) {
      run = (run ?? '') + m[1].replace(/\\(.)/g, '$1')
    } else if (m[2] !== undefined || m[0].startsWith('//') || m[0].startsWith('/*')) {
      continue
    } else if (run !== null) {
      runs.push(run)
      run = null
    }
  }
  if (run !== null) runs.push(run)
  return runs
}

/** The first release policy (not the development one, which names port 1420) found in the files. */
export function releasePolicy(configFiles) {
  for (const file of configFiles) {
    if (!existsSync(file)) continue
    const found = literalRuns(readFileSync(file, 'utf8')).find(
      (text) => text.startsWith('default-src') && !text.includes(':1420') && text.includes('style-src'),
    )
    if (found) return { policy: found, from: file }
  }
  return { policy: FALLBACK, from: 'built-in copy' }
}
