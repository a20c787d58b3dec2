// Records exchanged with the program, as the pages hold them.

export type Codec = 'h264' | 'h265'
export type Quality = 'low' | 'medium' | 'high' | 'custom'
export type Container = 'mp4' | 'avi'
export type Resolution = 'source' | '720p' | '1080p' | '1440p' | '2160p'
export type DiskLowAction = 'stop' | 'warn'
export type ExportMode = 'exact' | 'fast'
export type Privacy = 'private' | 'unlisted' | 'public'

export interface Settings {
  outputDir: string
  fileNamePattern: string
  defaultCodec: Codec
  defaultQuality: Quality
  defaultFps: number
  startWithWindows: boolean
  minimizeToTray: boolean
  notifications: boolean
  hotkeyStart: string
  hotkeyPause: string
  hotkeyStop: string
  hotkeyOpen: string
  captureCursor: boolean
  recordSystemAudio: boolean
  recordMic: boolean
  systemDeviceId: string
  micDeviceId: string
  systemVolume: number
  micVolume: number
  separateAudioTracks: boolean
  noiseReduction: boolean
  audioOffsetMs: number
  resolution: Resolution
  container: Container
  customBitrateKbps: number
  maxDurationMinutes: number
  maxSizeMb: number
  diskWarnMb: number
  diskStopMb: number
  diskLowAction: DiskLowAction
  preferredEncoder: string
  highlightClicks: boolean
  showKeystrokes: boolean
  cameraId: string
  cameraMirror: boolean
  cameraWidth: number
}

export type SettingsPatch = Partial<Settings>

export type RecordingState = 'idle' | 'recording' | 'paused' | 'finalizing' | 'error'

export interface RecordingStatus {
  state: RecordingState
  elapsedMs: number
  segmentCount: number
  lastOutput: string | null
  error: string | null
  warnings: string[]
  diskFreeMb: number | null
}

export const IDLE_STATUS: RecordingStatus = Object.freeze({
  state: 'idle',
  elapsedMs: 0,
  segmentCount: 0,
  lastOutput: null,
  error: null,
  warnings: [],
  diskFreeMb: null,
}) as RecordingStatus

export interface AppInfo {
  name: string
  version: string
}

export interface SystemStatus {
  outputDir: string
  diskFreeMb: number | null
  version: string
}

export interface EncoderInfo {
  name: string
  codec: Codec
  vendor: string
  works: boolean
  supports4k: boolean
}

export interface MonitorInfo {
  index: number
  name: string
  x: number
  y: number
  width: number
  height: number
  scale: number
}

export interface WindowInfo {
  hwnd: string
  title: string
}

export interface SourceList {
  monitors: MonitorInfo[]
  windows: WindowInfo[]
}

/** One box the panel's page draws (logical pixels from the window's corner): the window shows only these. */
export interface PanelArea {
  x: number
  y: number
  width: number
  height: number
  radius: number
}

export type SourceRequest =
  | { kind: 'monitor'; index: number }
  | { kind: 'window'; hwnd: string }
  | { kind: 'region'; monitor: number; x: number; y: number; width: number; height: number }

export interface RecordingRequest {
  source: SourceRequest
  fps: number
  codec: Codec
  quality: Quality
  cursor: boolean
}

export interface OrphanSession {
  id: string
  segments: number
  sizeMb: number
  created: string
  outputName: string
}

export interface AudioDevice {
  id: string
  name: string
  isDefault: boolean
}

export interface AudioDeviceList {
  outputs: AudioDevice[]
  inputs: AudioDevice[]
}

export interface CameraConfig {
  deviceId: string
  mirror: boolean
  width: number
}

export type CheckStatus = 'ok' | 'warn' | 'error'

export interface Check {
  id: string
  title: string
  status: CheckStatus
  detail: string
  fix: string | null
}

export interface DiagnosticsReport {
  checks: Check[]
  info: [string, string][]
  text: string
}

export interface RecordingItem {
  name: string
  path: string
  sizeBytes: number
  modifiedMs: number
  durationMs: number | null
  thumb: string | null
}

export interface Segment {
  startMs: number
  endMs: number
}

export interface TrackLevel {
  peak: number
  rms: number
}

export interface AudioLevelsPayload {
  system: TrackLevel
  mic: TrackLevel
}

export interface HighlightClick {
  x: number
  y: number
  button: 'left' | 'right' | 'middle'
}

export interface UploadProgress {
  sentBytes: number
  totalBytes: number
}

/** The sign-in's address when no browser opened: the sentence that says so and the address to open by hand. */
export interface LoginAddress {
  url: string
  message: string
}

export interface UploadDone {
  videoId: string
  url: string
  studioUrl: string
}

/** The account state of `youtube_status`; its fields belong to the sharing screen. */
export type YoutubeStatus = Record<string, unknown>
