// One subscription wrapper per event the program sends; each hands its handler the payload.
import { listenEvent, type Unlisten } from './bridge'
import type {
  AudioLevelsPayload,
  CameraConfig,
  HighlightClick,
  LoginAddress,
  RecordingStatus,
  UploadDone,
  UploadProgress,
} from './types'

type Listen<T> = (handler: (payload: T) => void) => Promise<Unlisten>

const on =
  <T>(event: string): Listen<T> =>
  (handler) =>
    listenEvent<T>(event, handler)

export const onRecordingState = on<RecordingStatus>('recording://state')
export const onRecordingError = on<string>('recording://error')
export const onAudioLevels = on<AudioLevelsPayload>('audio://levels')
export const onCameraConfig = on<CameraConfig>('camera://config')
export const onHighlightClick = on<HighlightClick>('highlight://click')
export const onHighlightKey = on<string>('highlight://key')
export const onEditorProgress = on<number>('editor://progress')
export const onEditorDone = on<string>('editor://done')
export const onEditorError = on<string>('editor://error')
export const onYoutubeProgress = on<UploadProgress>('youtube://progress')
export const onYoutubeDone = on<UploadDone>('youtube://done')
export const onYoutubeError = on<string>('youtube://error')
export const onYoutubeLoginUrl = on<LoginAddress>('youtube://login-url')
