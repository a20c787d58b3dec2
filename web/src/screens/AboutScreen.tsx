import { useEffect, useState } from 'react'
import { appInfo } from '../ipc/commands'
import type { AppInfo } from '../ipc/types'
import { ScreenTitle } from './ScreenTitle'

export function AboutScreen() {
  const [info, setInfo] = useState<AppInfo | null>(null)
  const [error, setError] = useState<string | null>(null)

  useEffect(() => {
    let active = true
    appInfo().then(
      (answer) => active && setInfo(answer),
      (text: string) => active && setError(text),
    )
    return () => {
      active = false
    }
  }, [])

  return (
    <section>
      <ScreenTitle>Sobre o aplicativo</ScreenTitle>
      {info && (
        <div className="mt-4">
          <p className="text-text">{info.name}</p>
          <p className="text-muted">{`Versão ${info.version}`}</p>
        </div>
      )}
      {error !== null && (
        <p role="alert" className="mt-4 text-accent">
          {error}
        </p>
      )}
    </section>
  )
}
