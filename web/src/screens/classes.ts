// Looks shared by the main window's screens (theme tokens in styles.css).

/** The card: surface, 1 px border, 12 px corners, 16 px padding. */
export const CARD = 'rounded-xl border border-border bg-surface p-4'

/** A bordered small button or button-styled link. */
export const BORDERED =
  'inline-flex items-center justify-center rounded-md border border-border px-3 py-1.5 text-sm transition-colors ' +
  'hover:bg-white/10 disabled:cursor-default disabled:opacity-40 disabled:hover:bg-transparent'

/** The accent button or button-styled link. */
export const ACCENT =
  'inline-flex items-center justify-center rounded-md bg-accent px-4 py-2 text-sm font-medium text-white ' +
  'transition-colors hover:bg-red-500 disabled:cursor-default disabled:opacity-40 disabled:hover:bg-accent'

/** Text, number and list fields. */
export const FIELD =
  'w-full rounded-md border border-border bg-bg px-3 py-2 text-sm outline-none focus:border-accent ' +
  'disabled:opacity-50'

/** The small muted label above a field. */
export const LABEL = 'block text-sm text-muted'

/** The outlined button or button-styled link of the library screens: its border turns muted on hover. */
export const OUTLINED =
  'inline-flex items-center justify-center rounded-lg border border-border px-3 py-1.5 text-sm transition-colors ' +
  'hover:border-muted disabled:cursor-default disabled:opacity-40 disabled:hover:border-border'

/** The filled accent button of the sharing screen. */
export const FILLED =
  'inline-flex items-center justify-center rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white ' +
  'transition-colors hover:bg-red-500 disabled:cursor-default disabled:opacity-40 disabled:hover:bg-accent'

/** Text fields of the sharing screen: 8 px corners, accent border on focus. */
export const TEXT_FIELD =
  'w-full rounded-lg border border-border bg-bg px-3 py-2 text-sm outline-none focus:border-accent disabled:opacity-50'

/** The library screens' box: surface, 1 px border, 12 px corners, 12 px padding. */
export const TILE = 'rounded-xl border border-border bg-surface p-3'

/** A failure line of the library screens. */
export const ALERT = 'text-sm text-accent'
