import { getEncoders } from '../../ipc/commands'
import type { EncoderInfo } from '../../ipc/types'

export const ENCODER_ATTEMPTS = 15
export const ENCODER_RETRY_MS = 2000

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

/** Asks for the encoder list until one works (the probe takes about 20 s after start), at most
 *  15 times, 2 s apart counted from each answer. A failed call counts as an empty list. Answers
 *  null once `alive()` turns false: the screen has gone and nothing more is asked. */
export async function checkEncoders(alive: () => boolean): Promise<EncoderInfo[] | null> {
  for (let attempt = 1; ; attempt++) {
    const list = await getEncoders().then(
      (answer) => (Array.isArray(answer) ? answer : []),
      () => [] as EncoderInfo[],
    )
    if (!alive()) return null
    if (list.some((e) => e.works === true) || attempt === ENCODER_ATTEMPTS) return list
    await wait(ENCODER_RETRY_MS)
    if (!alive()) return null
  }
}
