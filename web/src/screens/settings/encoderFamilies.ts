import type { EncoderInfo } from '../../ipc/types'

export interface EncoderFamily {
  value: string
  label: string
}

/** The families that `update_settings` accepts as the preferred encoder. */
const FAMILIES = ['nvenc', 'qsv', 'amf']

/** One entry per family of a working encoder, in the order the families first occur, such as
 *  {value: "nvenc", label: "NVIDIA (NVENC)"}. */
export function encoderFamilies(encoders: readonly EncoderInfo[]): EncoderFamily[] {
  const out: EncoderFamily[] = []
  for (const e of encoders) {
    if (e.works !== true) continue
    const family = e.name.slice(e.name.lastIndexOf('_') + 1)
    if (!FAMILIES.includes(family) || out.some((f) => f.value === family)) continue
    out.push({ value: family, label: `${e.vendor} (${family.toUpperCase()})` })
  }
  return out
}
