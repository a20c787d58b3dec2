import { listRecordings } from '../../ipc/commands'

/** What a player says when its file has left the recordings folder (deleted, moved, or the folder changed). */
export const NOT_IN_FOLDER = 'Esta gravação não está mais na pasta das gravações.'

/** Whether a player's failure is a file that is gone rather than a format it cannot play. A failed listing
 *  says nothing either way, so it counts as present. */
export async function missingFromFolder(name: string): Promise<boolean> {
  try {
    const list = await listRecordings()
    return !list.some((r) => r.name === name)
  } catch {
    return false
  }
}
