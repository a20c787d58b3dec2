// One wrapper per program command. Argument keys are the program's, in its order.
import { invokeCommand } from './bridge'
import type {
  AppInfo,
  AudioDeviceList,
  CameraConfig,
  DiagnosticsReport,
  EncoderInfo,
  ExportMode,
  OrphanSession,
  PanelArea,
  Privacy,
  RecordingItem,
  RecordingRequest,
  RecordingStatus,
  Segment,
  Settings,
  SettingsPatch,
  SourceList,
  SystemStatus,
  YoutubeStatus,
} from './types'

// Application shell
export const appInfo = () => invokeCommand<AppInfo>('app_info')
export const getSettings = () => invokeCommand<Settings>('get_settings')
export const updateSettings = (patch: SettingsPatch) => invokeCommand<Settings>('update_settings', { patch })
export const systemStatus = () => invokeCommand<SystemStatus>('system_status')
export const openFolder = (which: 'gravacoes' | 'logs') => invokeCommand<null>('open_folder', { which })
export const openExternal = (url: string) => invokeCommand<null>('open_external', { url })
export const panelOpen = () => invokeCommand<null>('panel_open')
export const panelClose = (keepCamera: boolean) => invokeCommand<null>('panel_close', { keepCamera })
export const panelSetHeight = (height: number, areas?: PanelArea[]) =>
  invokeCommand<null>('panel_set_height', areas ? { height, areas } : { height })
export const cameraShow = () => invokeCommand<null>('camera_show')
export const cameraHide = () => invokeCommand<null>('camera_hide')
export const cameraConfig = () => invokeCommand<CameraConfig>('camera_config')
export const cameraSetWidth = (width: number) => invokeCommand<null>('camera_set_width', { width })
export const cameraSetMirror = (mirror: boolean) => invokeCommand<null>('camera_set_mirror', { mirror })

// Recording engine
export const getEncoders = () => invokeCommand<EncoderInfo[]>('get_encoders')
export const listSources = () => invokeCommand<SourceList>('list_sources')
export const recordingState = () => invokeCommand<RecordingStatus>('recording_state')
export const startRecording = (request: RecordingRequest) => invokeCommand<null>('start_recording', { request })
export const pauseRecording = () => invokeCommand<null>('pause_recording')
export const resumeRecording = () => invokeCommand<null>('resume_recording')
export const stopRecording = () => invokeCommand<null>('stop_recording')
export const listOrphanSessions = () => invokeCommand<OrphanSession[]>('list_orphan_sessions')
export const recoverSession = (id: string) => invokeCommand<string>('recover_session', { id })
export const discardSession = (id: string) => invokeCommand<null>('discard_session', { id })
export const revealLastRecording = () => invokeCommand<null>('reveal_last_recording')
export const listAudioDevices = () => invokeCommand<AudioDeviceList>('list_audio_devices')
export const setAudioGain = (track: 'system' | 'mic', percent: number) =>
  invokeCommand<null>('set_audio_gain', { track, percent })
export const setMicMuted = (muted: boolean) => invokeCommand<null>('set_mic_muted', { muted })
export const runDiagnostics = () => invokeCommand<DiagnosticsReport>('run_diagnostics')

// Recordings library and editor
export const listRecordings = () => invokeCommand<RecordingItem[]>('list_recordings')
export const prepareRecording = (name: string) => invokeCommand<RecordingItem>('prepare_recording', { name })
export const revealRecording = (name: string) => invokeCommand<null>('reveal_recording', { name })
export const openRecording = (name: string) => invokeCommand<null>('open_recording', { name })
export const deleteRecording = (name: string) => invokeCommand<null>('delete_recording', { name })
export const copyRecordingToClipboard = (name: string) =>
  invokeCommand<null>('copy_recording_to_clipboard', { name })
export const startExport = (name: string, segments: Segment[], mode: ExportMode) =>
  invokeCommand<null>('start_export', { name, segments, mode })
export const cancelExport = () => invokeCommand<null>('cancel_export')

// YouTube sharing
export const youtubeStatus = () => invokeCommand<YoutubeStatus>('youtube_status')
export const youtubeSaveClient = (clientId: string, clientSecret: string) =>
  invokeCommand<null>('youtube_save_client', { clientId, clientSecret })
export const youtubeConnect = () => invokeCommand<null>('youtube_connect')
export const youtubeDisconnect = () => invokeCommand<null>('youtube_disconnect')
export const youtubeUpload = (name: string, title: string, description: string, privacy: Privacy) =>
  invokeCommand<null>('youtube_upload', { name, title, description, privacy })
export const youtubeCancel = () => invokeCommand<null>('youtube_cancel')
