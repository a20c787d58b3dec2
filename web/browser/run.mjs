// Browser tests: the production build in headless Chromium under the release page policy, with a
// fake bridge. Any console error, page error or policy violation fails the test it happens in.
// Screenshots go to test-results/ for a person to look at.
import { existsSync, mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { releasePolicy } from './csp.mjs'
import { installFakeBridge } from './fakeBridge.mjs'
import { startServer } from './server.mjs'
import { FLOATING_TESTS } from './floating.mjs'
import { TESTS } from './tests.mjs'
import { LIBRARY_TESTS } from './libraryTests.mjs'

const WEB = join(dirname(fileURLToPath(import.meta.url)), '..')
const DIST = join(WEB, 'dist')
const RESULTS = join(WEB, 'test-results')
const CHROMIUM = process.env.VLK_CHROMIUM ?? '/usr/bin/chromium'

if (!existsSync(join(DIST, 'index.html'))) {
  console.error('web/dist is missing: run "npm run build" first')
  process.exit(1)
}
if (!existsSync(CHROMIUM)) {
  console.error(`Chromium not found at ${CHROMIUM} (scripts/setup installs Debian's chromium)`)
  process.exit(1)
}

const { policy, from } = releasePolicy(['app_config.h', 'app_config.cpp'].map((f) => join(WEB, '..', 'src', f)))
console.log(`page policy from ${from}`)
mkdirSync(RESULTS, { recursive: true })

// Media files for the fake scheme endpoints: fixtures/media/{scheme}/{path}.
const FIXTURES = join(RESULTS, 'fixtures')
mkdirSync(FIXTURES, { recursive: true })
const server = await startServer({ dist: DIST, policy, fixtures: FIXTURES })
// launch() runs Chromium on a fresh temporary profile of its own and removes it at close.
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
  ],
})

let passed = 0
let failed = 0
const only = process.argv[2]

try {
  for (const { name, run, viewport = { width: 1200, height: 760 }, allowViolations = false } of [...TESTS, ...FLOATING_TESTS, ...LIBRARY_TESTS]) {
    if (only && !name.includes(only)) continue
    const context = await browser.newContext({ viewport })
    const page = await context.newPage()
    const problems = []
    page.on('console', (m) => {
      if (m.type() !== 'error') return
      // A test that provokes violations on purpose still fails on any other error.
      if (allowViolations && m.text().includes('Content Security Policy')) return
      problems.push(`console error: ${m.text()}`)
    })
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`))

    const t = {
      page,
      context,
      origin: server.origin,
      policy: server.documentPolicy,
      /** Opens a route with the given command answers. */
      fixtures: FIXTURES,
      async open(route, answers = {}) {
        const bases = { schemeBase: server.schemeBase, mediaBase: server.schemeBase['vlk-media'] }
        await page.addInitScript(installFakeBridge, { answers, ...bases })
        await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin })
        await page.goto(`${server.origin}/index.html${route}`)
      },
      async shot(file) {
        await page.screenshot({ path: join(RESULTS, file) })
      },
      calls: () => page.evaluate(() => window.__test.calls),
      emit: (event, payload) => page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]),
    }

    try {
      await run(t)
      const violations = await page.evaluate(() => window.__test?.violations ?? []).catch(() => [])
      if (!allowViolations) problems.push(...violations.map((v) => `policy violation: ${v}`))
      if (problems.length) throw new Error(problems.join('\n  '))
      passed++
      console.log(`ok   ${name}`)
    } catch (e) {
      failed++
      console.log(`FAIL ${name}\n  ${e instanceof Error ? e.message : e}`)
    } finally {
      await context.close()
    }
  }
} finally {
  await browser.close()
  await server.close()
}

console.log(`${passed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
