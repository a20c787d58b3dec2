// Links that carry a recording name to another screen, encoded as one URI component.
export const editorLink = (name: string) => `/editor?video=${encodeURIComponent(name)}`
export const sharingLink = (name: string) => `/compartilhar?video=${encodeURIComponent(name)}`
