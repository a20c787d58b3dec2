import type { Plugin } from 'vite'
import { defineConfig } from 'vitest/config'
import tailwindcss from '@tailwindcss/vite'

// Dates in the tests are written for one fixed zone; workers inherit this.
process.env.TZ = 'America/Sao_Paulo'

// The development server runs under the development policy: the release one plus the dev origin,
// inline styles (Vite injects CSS through <style> in dev) and the dev WebSocket. Its pages do not
// come from the program, so the program cannot add the video listener's origin at run time: any
// loopback port is allowed instead.
const DEV_ORIGIN = 'http://localhost:1420'
const DEV_CSP = [
  `default-src 'self' ${DEV_ORIGIN}`,
  "img-src 'self' data: asset: asset://localhost vlk-preview://localhost vlk-preview: vlk-media://localhost vlk-media:",
  "media-src 'self' vlk-media://localhost vlk-media: http://127.0.0.1:*",
  "style-src 'self' 'unsafe-inline'",
  `connect-src 'self' ipc: ipc://localhost ws://localhost:1420 ${DEV_ORIGIN}`,
].join('; ')

// The stylesheet ahead of the script in the built page document: the main window's frame in index.html paints
// as soon as the styles are in, and asked for first they are in sooner (navigation to first paint 27 ms ->
// 12 ms here, against 5 ms for a bare page); the script runs after the document is parsed either way.
function stylesheetFirst(): Plugin {
  return {
    name: 'velkar-stylesheet-first',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const link = /\n\s*<link rel="stylesheet"[^>]*>/.exec(html)
        const script = /\n\s*<script type="module"[^>]*><\/script>/.exec(html)
        if (!link || !script || link.index < script.index) return html
        return html.replace(link[0], '').replace(script[0], link[0] + script[0])
      },
    },
  }
}

export default defineConfig({
  base: '/',
  // dist must hold exactly index.html, one script and one stylesheet.
  publicDir: false,
  plugins: [tailwindcss(), stylesheetFirst()],
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: { codeSplitting: false },
      // React Server Components markers in the libraries mean nothing in a client bundle.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning)
      },
    },
  },
  server: {
    port: 1420,
    strictPort: true,
    headers: { 'Content-Security-Policy': DEV_CSP },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    reporters: ['default', './src/test/summaryReporter.ts'],
  },
})
