// A small stand-in for the program's page server: exact lookup, then ".html", then
// "/index.html", else the page document; the document carries the release policy plus
// script-src with the hash of the module script, as the program sends it.
// Under /__scheme/{scheme}/ it also plays the custom schemes (which Chromium cannot load):
// the percent-encoded path names a file below media/{scheme}/ of the fixtures folder, served
// with byte ranges; a missing vlk-preview image answers 204 like the program's.
import { createHash } from 'node:crypto'
import { createReadStream, existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { createServer } from 'node:http'
import { join, normalize, relative, sep } from 'node:path'

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.jpg': 'image/jpeg',
  '.mp4': 'video/mp4',
  '.avi': 'video/x-msvideo',
}

const SCHEMES = ['vlk-preview', 'vlk-media']

function serveScheme(req, res, scheme, encoded, fixtures) {
  let path
  try {
    path = decodeURIComponent(encoded)
  } catch {
    res.writeHead(400).end()
    return
  }
  const root = join(fixtures, 'media', scheme)
  const file = normalize(join(root, path))
  const found = file.startsWith(root + sep) && existsSync(file) && statSync(file).isFile()
  if (!found) {
    res.writeHead(scheme === 'vlk-preview' ? 204 : 404, { 'Cache-Control': 'no-store' }).end()
    return
  }
  const size = statSync(file).size
  const type = TYPES[file.slice(file.lastIndexOf('.'))] ?? 'application/octet-stream'
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '')
  if (!range) {
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': size, 'Accept-Ranges': 'bytes' })
    if (req.method === 'HEAD') res.end()
    else createReadStream(file).pipe(res)
    return
  }
  let start = range[1] === '' ? size - Number(range[2]) : Number(range[1])
  let end = range[1] === '' || range[2] === '' ? size - 1 : Math.min(Number(range[2]), size - 1)
  if (start < 0) start = 0
  if (start >= size || start > end) {
    res.writeHead(416, { 'Content-Range': `bytes */${size}` }).end()
    return
  }
  res.writeHead(206, {
    'Content-Type': type,
    'Content-Length': end - start + 1,
    'Content-Range': `bytes ${start}-${end}/${size}`,
    'Accept-Ranges': 'bytes',
  })
  if (req.method === 'HEAD') res.end()
  else createReadStream(file, { start, end }).pipe(res)
}

function readTree(dir, root = dir, out = new Map()) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) readTree(path, root, out)
    else out.set('/' + relative(root, path).split(sep).join('/'), readFileSync(path))
  }
  return out
}

export function startServer({ dist, policy, fixtures }) {
  const files = readTree(dist)
  const hashes = [...files]
    .filter(([path]) => path.endsWith('.js'))
    .map(([, body]) => `'sha256-${createHash('sha256').update(body).digest('base64')}'`)
  const documentPolicy = `${policy}; script-src 'self' ${hashes.join(' ')}`

  const server = createServer((req, res) => {
    const raw = new URL(req.url, 'http://x').pathname
    const scheme = SCHEMES.find((name) => raw.startsWith(`/__scheme/${name}/`))
    if (scheme) {
      serveScheme(req, res, scheme, raw.slice(`/__scheme/${scheme}/`.length), fixtures)
      return
    }
    const path = decodeURIComponent(raw)
    const key = [path, path + '.html', path + '/index.html'].find((k) => files.has(k)) ?? '/index.html'
    const ext = key.slice(key.lastIndexOf('.'))
    const headers = { 'Content-Type': TYPES[ext] ?? 'application/octet-stream', 'Cache-Control': 'no-store' }
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = documentPolicy
    res.writeHead(200, headers)
    res.end(req.method === 'HEAD' ? undefined : files.get(key))
  })

  return new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      const origin = `http://127.0.0.1:${port}`
      resolve({
        origin,
        schemeBase: Object.fromEntries(SCHEMES.map((name) => [name, `${origin}/__scheme/${name}/`])),
        documentPolicy,
        close: () => new Promise((done) => server.close(() => done())),
      })
    })
  })
}
