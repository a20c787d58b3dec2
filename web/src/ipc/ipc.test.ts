import { describe, expect, it } from 'vitest'
import { installBridge } from '../test/fakeBridge'
import { invokeCommand, listenEvent, subscribe } from './bridge'
import * as commands from './commands'
import { onRecordingState } from './events'

describe('invokeCommand', () => {
  it('resolves with the answer and sends the argument object as given', async () => {
    const bridge = installBridge().answer('prepare_recording', (args: Record<string, unknown>) => ({ got: args }))
    await expect(invokeCommand('prepare_recording', { name: 'Aula 1.mp4' })).resolves.toEqual({
      got: { name: 'Aula 1.mp4' },
    })
    await invokeCommand('prepare_recording')
    expect(bridge.calls[1].args).toEqual({})
  })

  it.each([
    ['a plain text', 'Já existe uma gravação em andamento.', 'Já existe uma gravação em andamento.'],
    ['an Error', new Error('erro de arquivo: <b>sem permissão</b>'), 'erro de arquivo: <b>sem permissão</b>'],
  ])('rejects with the error text unchanged when the host fails with %s', async (_, reason, text) => {
    installBridge().answer('start_recording', () => Promise.reject(reason))
    await expect(invokeCommand('start_recording', { request: {} })).rejects.toBe(text)
  })

  it('rejects with a sentence when the page runs outside the program', async () => {
    await expect(invokeCommand('app_info')).rejects.toBe('A janela não está ligada ao Velkar.')
  })
})

// Argument keys are the native side's contract; a renamed key fails there silently.
const WRAPPER_CASES: [() => Promise<unknown>, string, Record<string, unknown>][] = [
  [() => commands.updateSettings({ defaultFps: 30 }), 'update_settings', { patch: { defaultFps: 30 } }],
  [() => commands.openFolder('logs'), 'open_folder', { which: 'logs' }],
  [() => commands.openExternal('https://youtube.com'), 'open_external', { url: 'https://youtube.com' }],
  [() => commands.panelClose(true), 'panel_close', { keepCamera: true }],
  [() => commands.panelSetHeight(212), 'panel_set_height', { height: 212 }],
  [() => commands.cameraSetWidth(420), 'camera_set_width', { width: 420 }],
  [() => commands.cameraSetMirror(false), 'camera_set_mirror', { mirror: false }],
  [
    () => commands.startRecording({ source: { kind: 'monitor', index: 0 }, fps: 60, codec: 'h264', quality: 'high', cursor: true }),
    'start_recording',
    { request: { source: { kind: 'monitor', index: 0 }, fps: 60, codec: 'h264', quality: 'high', cursor: true } },
  ],
  [() => commands.recoverSession('.vlk-sessao-20250305-140700'), 'recover_session', { id: '.vlk-sessao-20250305-140700' }],
  [() => commands.discardSession('s'), 'discard_session', { id: 's' }],
  [() => commands.setAudioGain('mic', 150), 'set_audio_gain', { track: 'mic', percent: 150 }],
  [() => commands.setMicMuted(true), 'set_mic_muted', { muted: true }],
  [() => commands.prepareRecording('a.mp4'), 'prepare_recording', { name: 'a.mp4' }],
  [() => commands.revealRecording('a.mp4'), 'reveal_recording', { name: 'a.mp4' }],
  [() => commands.openRecording('a.mp4'), 'open_recording', { name: 'a.mp4' }],
  [() => commands.deleteRecording('a.mp4'), 'delete_recording', { name: 'a.mp4' }],
  [() => commands.copyRecordingToClipboard('a.mp4'), 'copy_recording_to_clipboard', { name: 'a.mp4' }],
  [
    () => commands.startExport('a.mp4', [{ startMs: 0, endMs: 1500 }], 'exact'),
    'start_export',
    { name: 'a.mp4', segments: [{ startMs: 0, endMs: 1500 }], mode: 'exact' },
  ],
  [() => commands.youtubeSaveClient('id', 'secret'), 'youtube_save_client', { clientId: 'id', clientSecret: 'secret' }],
  [
    () => commands.youtubeUpload('a.mp4', 'T', 'D', 'unlisted'),
    'youtube_upload',
    { name: 'a.mp4', title: 'T', description: 'D', privacy: 'unlisted' },
  ],
  [() => commands.runDiagnostics(), 'run_diagnostics', {}],
  [() => commands.stopRecording(), 'stop_recording', {}],
]

describe('command wrappers', () => {
  it.each(WRAPPER_CASES.map(([call, command, args]) => [command, call, args] as const))('%s', async (command, call, args) => {
    const bridge = installBridge().answer(command, null)
    await call()
    expect(bridge.calls).toEqual([{ command, args }])
    // Key order travels too.
    expect(Object.keys(bridge.calls[0].args)).toEqual(Object.keys(args))
  })
})

describe('listenEvent', () => {
  it('hands on only the payload and stops after unsubscribing, even when unsubscribed twice', async () => {
    const bridge = installBridge()
    const got: unknown[] = []
    const unlisten = await listenEvent('recording://error', (p) => got.push(p))
    bridge.emit('recording://error', 'Falha interna ao finalizar: x')
    unlisten()
    unlisten()
    bridge.emit('recording://error', 'late')
    expect(got).toEqual(['Falha interna ao finalizar: x'])
    expect(bridge.unlistens).toEqual(['recording://error'])
  })
})

describe('subscribe', () => {
  it('undoes a subscription confirmed only after it was stopped', async () => {
    const bridge = installBridge()
    bridge.holdListens = true
    const got: unknown[] = []
    const stop = subscribe(onRecordingState, (p) => got.push(p))
    stop()
    bridge.releaseListens()
    await Promise.resolve()
    await Promise.resolve()
    expect(bridge.unlistens).toEqual(['recording://state'])
    expect(bridge.listenerCount('recording://state')).toBe(0)
    bridge.emit('recording://state', { state: 'recording' })
    expect(got).toEqual([])
  })

  it('delivers while active and unsubscribes on stop', async () => {
    const bridge = installBridge()
    const got: unknown[] = []
    const stop = subscribe(onRecordingState, (p) => got.push(p))
    await Promise.resolve()
    await Promise.resolve()
    bridge.emit('recording://state', 1)
    stop()
    bridge.emit('recording://state', 2)
    expect(got).toEqual([1])
    expect(bridge.listenerCount('recording://state')).toBe(0)
  })

  it('stays silent when the subscription is refused', async () => {
    installBridge().listen = () => Promise.reject('plugin:event|listen not allowed')
    const stop = subscribe(onRecordingState, () => {})
    await Promise.resolve()
    expect(() => stop()).not.toThrow()
  })
})
