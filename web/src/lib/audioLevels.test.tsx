import { describe, expect, it } from 'vitest'
import { render, screen } from '@testing-library/react'
import { LevelMeter } from '../screens/record/AudioPanel'
import { installBridge, settle } from '../test/fakeBridge'
import { watchAudioLevels } from './audioLevels'

describe('watchAudioLevels', () => {
  it('a payload draws only the meters, and only those whose shown value changes', async () => {
    const bridge = installBridge()
    let holderDraws = 0
    function Holder() {
      const levels = watchAudioLevels(true)
      holderDraws += 1
      return (
        <>
          <LevelMeter label="Nível do sistema" levels={levels} track="system" />
          <LevelMeter label="Nível do microfone" levels={levels} track="mic" />
        </>
      )
    }
    render(<Holder />)
    await settle()
    const drawsAtStart = holderDraws
    const value = (name: string) => screen.getByRole('meter', { name }).getAttribute('aria-valuenow')
    bridge.emit('audio://levels', { system: { peak: 0.5, rms: 0.2 }, mic: { peak: 0.1, rms: 0.05 } })
    expect([value('Nível do sistema'), value('Nível do microfone')]).toEqual(['90', '67'])
    bridge.emit('audio://levels', { system: { peak: 0.5001, rms: 0.3 }, mic: { peak: 1, rms: 0.5 } })
    expect([value('Nível do sistema'), value('Nível do microfone')]).toEqual(['90', '100'])
    expect(holderDraws).toBe(drawsAtStart)
  })
})
