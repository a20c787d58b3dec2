// The webcam through the page's media devices: the native side never opens it, it only keeps the chosen
// camera's id, width and mirroring in the settings.

export interface CameraEntry {
  id: string
  name: string
}

function namedError(name: string, message: string): Error {
  const error = new Error(message)
  error.name = name
  return error
}

function stopAll(stream: MediaStream) {
  for (const track of stream.getTracks()) track.stop()
}

/** The video inputs, in the order the page's media devices give them. A stream is opened and closed
 *  first, so that access is asked for and the labels become readable. */
export async function listCameras(): Promise<CameraEntry[]> {
  const devices = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices
  if (!devices || !devices.enumerateDevices || !devices.getUserMedia) {
    throw namedError('NotFoundError', 'sem suporte')
  }
  stopAll(await devices.getUserMedia({ video: true, audio: false }))
  const all = await devices.enumerateDevices()
  return all
    .filter((d) => d.kind === 'videoinput')
    .map((d, i) => ({ id: d.deviceId, name: d.label || `Câmera ${i + 1}` }))
}

/** A video stream of that camera (any camera for an empty id), ideally 1280 x 720, without sound. */
export function openCameraStream(deviceId: string): Promise<MediaStream> {
  const video: MediaTrackConstraints = { width: { ideal: 1280 }, height: { ideal: 720 } }
  if (deviceId) video.deviceId = { exact: deviceId }
  return navigator.mediaDevices.getUserMedia({ audio: false, video })
}

/** The user's message for a camera failure, by the error's name. */
export function describeCameraError(error: unknown): string {
  const name = error && typeof error === 'object' && 'name' in error ? String((error as { name: unknown }).name) : ''
  switch (name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return 'O sistema ou o app bloqueou o acesso à câmera. Confira se o seu usuário pode usar a câmera (grupo video) e se ela não está desligada nas configurações de privacidade da área de trabalho.'
    case 'NotFoundError':
    case 'OverconstrainedError':
      return 'Câmera não encontrada. Ela foi desconectada ou escolha outra.'
    case 'NotReadableError':
      return 'A câmera está em uso por outro programa.'
    default:
      return 'Não foi possível abrir a câmera.'
  }
}
