import type { CheckStatus } from '../../ipc/types'
import { STATUS_BADGES } from './diagnostics'

export function StatusBadge({ status }: { status: CheckStatus }) {
  const badge = STATUS_BADGES[status]
  return (
    <span
      className={'inline-block min-w-16 rounded-md px-2 py-0.5 text-center text-xs font-semibold ' + badge.className}
    >
      {badge.text}
    </span>
  )
}
