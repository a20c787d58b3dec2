import '@testing-library/jest-dom/vitest'
import { afterEach } from 'vitest'
import { cleanup } from '@testing-library/react'

afterEach(() => {
  if (typeof window === 'undefined') return
  cleanup()
  delete window.__velkar
  window.location.hash = ''
  localStorage.clear()
})
