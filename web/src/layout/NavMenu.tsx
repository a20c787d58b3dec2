import { NavLink } from 'react-router'
import { CircleHelp, Film, House, Info, Scissors, Settings, Share2, Video, type LucideIcon } from 'lucide-react'
import { RecordingDot } from './RecordingDot'

interface Entry {
  label: string
  to: string
  icon: LucideIcon
}

export const NAV_ENTRIES: readonly Entry[] = [
  { label: 'Início', to: '/', icon: House },
  { label: 'Gravar tela', to: '/gravar', icon: Video },
  { label: 'Minhas gravações', to: '/gravacoes', icon: Film },
  { label: 'Editor de vídeos', to: '/editor', icon: Scissors },
  { label: 'Compartilhar', to: '/compartilhar', icon: Share2 },
  { label: 'Configurações', to: '/configuracoes', icon: Settings },
  { label: 'Ajuda', to: '/ajuda', icon: CircleHelp },
  { label: 'Sobre o aplicativo', to: '/sobre', icon: Info },
]

const entryClass = ({ isActive }: { isActive: boolean }) =>
  'flex items-center gap-3 rounded-md px-3 py-2 text-sm transition-colors ' +
  (isActive ? 'bg-bg text-text' : 'text-muted hover:bg-bg hover:text-text')

/** `elapsedMs`: the recording's clock, which the dot blinks with. */
export function NavMenu({ recording, elapsedMs }: { recording: boolean; elapsedMs: number }) {
  return (
    <nav
      aria-label="Menu principal"
      className="flex w-60 shrink-0 flex-col border-r border-border bg-surface p-3"
    >
      <div className="mb-4 flex items-center gap-2 px-3 pt-1">
        <RecordingDot
          data-testid="rec-dot"
          className="h-3 w-3 rounded-full"
          blinking={recording}
          elapsedMs={elapsedMs}
          still="bg-accent opacity-60"
        />
        <span className="text-sm font-semibold tracking-wide">Velkar</span>
        {recording && <span className="text-xs font-semibold text-accent">REC</span>}
      </div>
      <div className="flex flex-col gap-1">
        {NAV_ENTRIES.map(({ label, to, icon: Icon }) => (
          // "Início" is active only on "/" itself; the others also below their path.
          <NavLink key={to} to={to} end={to === '/'} className={entryClass}>
            <Icon size={18} aria-hidden="true" />
            <span>{label}</span>
          </NavLink>
        ))}
      </div>
    </nav>
  )
}
