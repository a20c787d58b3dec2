// Records as the program answers them on a first run, for screen tests.
import { IDLE_STATUS, type EncoderInfo, type RecordingStatus, type Settings } from '../ipc/types'

export const DEFAULT_SETTINGS: Settings = Object.freeze({
  outputDir: '/home/ana/Vídeos/Velkar',
  fileNamePattern: 'Gravacao_{date}_{time}',
  defaultCodec: 'h264',
  defaultQuality: 'medium',
  defaultFps: 60,
  startWithWindows: false,
  minimizeToTray: true,
  notifications: true,
  hotkeyStart: 'F9',
  hotkeyPause: 'F10',
  hotkeyStop: 'F11',
  hotkeyOpen: 'Ctrl+F12',
  captureCursor: true,
  recordSystemAudio: true,
  recordMic: true,
  systemDeviceId: '',
  micDeviceId: '',
  systemVolume: 100,
  micVolume: 100,
  separateAudioTracks: false,
  noiseReduction: false,
  audioOffsetMs: 60,
  resolution: 'source',
  container: 'mp4',
  customBitrateKbps: 8000,
  maxDurationMinutes: 0,
  maxSizeMb: 0,
  diskWarnMb: 5120,
  diskStopMb: 512,
  diskLowAction: 'stop',
  preferredEncoder: '',
  highlightClicks: false,
  showKeystrokes: false,
  cameraId: '',
  cameraMirror: true,
  cameraWidth: 420,
}) as Settings

export const settingsWith = (over: Partial<Settings>): Settings => ({ ...DEFAULT_SETTINGS, ...over })

export const statusWith = (over: Partial<RecordingStatus>): RecordingStatus => ({ ...IDLE_STATUS, ...over })

export const encoder = (name: string, over: Partial<EncoderInfo> = {}): EncoderInfo => ({
  name,
  codec: name.startsWith('hevc') ? 'h265' : 'h264',
  vendor: name.endsWith('nvenc') ? 'NVIDIA' : name.endsWith('qsv') ? 'Intel' : name.endsWith('amf') ? 'AMD' : 'CPU',
  works: true,
  supports4k: false,
  ...over,
})
