import { Camera, CameraOff, Check, ChevronDown, GripVertical, Mic, MicOff, Monitor, X } from 'lucide-react'
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import {
  cameraHide,
  cameraShow,
  getSettings,
  listAudioDevices,
  listSources,
  panelClose,
  panelSetHeight,
  startRecording,
  updateSettings,
} from '../../ipc/commands'
import type { AudioDevice, RecordingRequest, Settings, SettingsPatch, SourceList, SourceRequest } from '../../ipc/types'
import { describeCameraError, listCameras, type CameraEntry } from '../../lib/camera'
import { useAlive } from '../../lib/hooks'
import { readPanelCountdown } from '../../lib/storage'
import { useTransparentWindow } from './transparent'

type Menu = 'camera' | 'mic' | 'source'

const MENU_NAMES: Record<Menu, string> = { camera: 'Câmeras', mic: 'Microfones', source: 'O que gravar' }
const ignore = () => {}
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))

/** "Tela 1" for monitor 0; a window by its title in the current list, else "Janela". */
export function sourceLabel(source: SourceRequest, sources: SourceList | null): string {
  if (source.kind === 'monitor') return `Tela ${source.index + 1}`
  if (source.kind === 'window') return sources?.windows.find((w) => w.hwnd === source.hwnd)?.title ?? 'Janela'
  return 'Região'
}

function sameSource(a: SourceRequest, b: SourceRequest): boolean {
  if (a.kind === 'monitor' && b.kind === 'monitor') return a.index === b.index
  if (a.kind === 'window' && b.kind === 'window') return a.hwnd === b.hwnd
  return false
}

function MenuButton(props: { label: string; open: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={props.label}
      aria-haspopup="menu"
      aria-expanded={props.open}
      onClick={props.onClick}
      className={`flex h-11 items-center gap-1.5 rounded-xl px-3 text-white transition-colors hover:bg-white/10 ${
        props.open ? 'bg-white/15' : ''
      }`}
    >
      {props.children}
      <ChevronDown size={14} aria-hidden="true" />
    </button>
  )
}

function MenuItem(props: { icon: ReactNode; label: string; chosen: boolean; onChoose: () => void }) {
  return (
    <button
      type="button"
      role="menuitemradio"
      aria-checked={props.chosen}
      onClick={props.onChoose}
      className="flex w-full items-center gap-3 px-4 py-3 text-left text-sm text-white transition-colors hover:bg-white/10"
    >
      <span className="shrink-0 text-white/80">{props.icon}</span>
      <span className="min-w-0 flex-1 break-words">{props.label}</span>
      {props.chosen && <Check size={18} aria-hidden="true" className="shrink-0" />}
    </button>
  )
}

function Note(props: { alert?: boolean; children: ReactNode }) {
  return (
    <p role={props.alert ? 'alert' : undefined} className={`px-4 py-3 text-sm ${props.alert ? 'text-red-300' : 'text-white/70'}`}>
      {props.children}
    </p>
  )
}

/** The recording panel window ("painel"): camera, microphone and source menus, the record button
 *  with its optional countdown, and the close button. The page sets the window's height. */
export function PanelScreen() {
  useTransparentWindow(true)
  const alive = useAlive()
  const content = useRef<HTMLDivElement>(null)
  const [settings, setSettings] = useState<Settings | null>(null)
  const [microphones, setMicrophones] = useState<AudioDevice[]>([])
  const [sources, setSources] = useState<SourceList | null>(null)
  const [cameras, setCameras] = useState<CameraEntry[] | null>(null)
  const [cameraError, setCameraError] = useState<string | null>(null)
  const [menu, setMenu] = useState<Menu | null>(null)
  const [source, setSource] = useState<SourceRequest>({ kind: 'monitor', index: 0 })
  const [countdown, setCountdown] = useState<number | null>(null)
  const [starting, setStarting] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const cancel = useRef(false)
  const counting = useRef(false)
  const cameraShown = useRef(false)
  const camerasAsked = useRef(false)

  useEffect(() => {
    getSettings().then(
      (answer) => alive.current && setSettings(answer),
      (failure) => alive.current && setError(String(failure)),
    )
    listAudioDevices().then((answer) => alive.current && setMicrophones(answer.inputs), ignore)
    listSources().then((answer) => alive.current && setSources(answer), ignore)
  }, [alive])

  // The camera bubble comes up with the panel when a camera is chosen; asked once per page.
  useEffect(() => {
    if (!settings || !settings.cameraId || cameraShown.current) return
    cameraShown.current = true
    cameraShow().catch((failure) => alive.current && setCameraError(describeCameraError(failure)))
  }, [settings, alive])

  // The window is as tall as the content (the native side keeps it within its limits) and shows only the
  // boxes drawn on it: the gaps between them let the screen and its clicks through.
  useLayoutEffect(() => {
    const box = content.current
    const height = box?.getBoundingClientRect().height ?? 0
    if (!box || height === 0) return
    const areas = Array.from(box.children, (child) => {
      const r = child.getBoundingClientRect()
      const radius = parseFloat(getComputedStyle(child).borderTopLeftRadius) || 0
      return { x: r.left, y: r.top, width: r.width, height: r.height, radius }
    })
    panelSetHeight(Math.ceil(height), areas).catch(ignore)
  }, [menu, cameras, cameraError, error, microphones, sources, settings])

  const save = useCallback(
    async (patch: SettingsPatch) => {
      try {
        const answer = await updateSettings(patch)
        if (alive.current) setSettings(answer)
      } catch (failure) {
        if (alive.current) setError(String(failure))
      }
    },
    [alive],
  )

  const toggleMenu = (which: Menu) => {
    setError(null)
    if (menu === which) {
      setMenu(null)
      return
    }
    setMenu(which)
    // Listed once, on the first opening; until the answer the menu says it is looking.
    if (which === 'camera' && !camerasAsked.current) {
      camerasAsked.current = true
      setCameraError(null)
      listCameras().then(
        (list) => alive.current && setCameras(list),
        (failure) => {
          if (!alive.current) return
          setCameras([])
          setCameraError(describeCameraError(failure))
        },
      )
    }
  }

  const chooseCamera = async (id: string) => {
    setMenu(null)
    await save({ cameraId: id })
    try {
      await (id ? cameraShow() : cameraHide())
    } catch (failure) {
      if (alive.current) setCameraError(describeCameraError(failure))
    }
  }

  const chooseMic = (patch: SettingsPatch) => {
    setMenu(null)
    void save(patch)
  }

  const record = async () => {
    if (!settings) return
    if (counting.current) {
      cancel.current = true
      return
    }
    setError(null)
    setMenu(null)
    const request: RecordingRequest = {
      source,
      fps: settings.defaultFps,
      codec: settings.defaultCodec,
      quality: settings.defaultQuality,
      cursor: settings.captureCursor,
    }
    cancel.current = false
    const length = readPanelCountdown()
    counting.current = length > 0
    for (let n = length; n >= 1; n--) {
      setCountdown(n)
      await sleep(1000)
      if (!alive.current) return
      if (cancel.current) {
        cancel.current = false
        counting.current = false
        setCountdown(null)
        return
      }
    }
    counting.current = false
    setCountdown(null)
    setStarting(true)
    try {
      await startRecording(request)
      await panelClose(true)
    } catch (failure) {
      if (alive.current) setError(String(failure))
    }
    if (alive.current) setStarting(false)
  }

  const recordLabel = starting ? 'Iniciando…' : countdown !== null ? `${countdown}…` : 'Gravar'
  const cameraId = settings?.cameraId ?? ''
  const recordMic = settings?.recordMic ?? false
  const micId = settings?.micDeviceId ?? ''

  return (
    <div data-screen="painel" ref={content} className="flex flex-col gap-2">
      <div
        data-drag-region
        className="flex h-panel-bar items-center gap-1 rounded-2xl border border-white/10 bg-panel px-2 shadow-2xl"
      >
        <span data-drag-region className="p-1 text-white/50">
          <GripVertical size={18} aria-hidden="true" className="pointer-events-none" />
        </span>
        <MenuButton label="Câmera" open={menu === 'camera'} onClick={() => toggleMenu('camera')}>
          {cameraId ? <Camera size={22} aria-hidden="true" /> : <CameraOff size={22} aria-hidden="true" />}
        </MenuButton>
        <MenuButton label="Microfone" open={menu === 'mic'} onClick={() => toggleMenu('mic')}>
          {recordMic ? <Mic size={22} aria-hidden="true" /> : <MicOff size={22} aria-hidden="true" />}
        </MenuButton>
        <MenuButton label="O que gravar" open={menu === 'source'} onClick={() => toggleMenu('source')}>
          <Monitor size={22} aria-hidden="true" />
          <span className="max-w-28 truncate text-sm">{sourceLabel(source, sources)}</span>
        </MenuButton>
        <span className="mx-1 h-8 w-px bg-white/15" aria-hidden="true" />
        <button
          type="button"
          disabled={!settings || starting}
          onClick={() => void record()}
          className="flex h-11 min-w-32 items-center justify-center gap-2 rounded-xl bg-red-600 px-4 text-base font-semibold text-white transition-colors hover:bg-red-500 disabled:opacity-50"
        >
          <span className="size-5 rounded-full border-2 border-white" aria-hidden="true" />
          {recordLabel}
        </button>
        <button
          type="button"
          aria-label="Fechar painel"
          onClick={() => void panelClose(false).catch(ignore)}
          className="ml-auto flex size-10 items-center justify-center rounded-full bg-white/10 text-white transition-colors hover:bg-white/20"
        >
          <X size={18} aria-hidden="true" />
        </button>
      </div>

      {menu && (
        <div
          role="menu"
          aria-label={MENU_NAMES[menu]}
          className="max-h-96 overflow-y-auto rounded-2xl border border-white/10 bg-panel py-1 shadow-2xl"
        >
          {menu === 'camera' && (
            <>
              {cameras === null && <Note>Procurando câmeras…</Note>}
              {cameras?.map((c) => (
                <MenuItem
                  key={c.id}
                  icon={<Camera size={20} aria-hidden="true" />}
                  label={c.name}
                  chosen={c.id === cameraId}
                  onChoose={() => void chooseCamera(c.id)}
                />
              ))}
              {cameras?.length === 0 && !cameraError && <Note>Nenhuma câmera encontrada.</Note>}
              {cameraError && <Note alert>{cameraError}</Note>}
              <MenuItem
                icon={<CameraOff size={20} aria-hidden="true" />}
                label="Sem câmera"
                chosen={cameraId === ''}
                onChoose={() => void chooseCamera('')}
              />
            </>
          )}
          {menu === 'mic' && (
            <>
              <MenuItem
                icon={<Mic size={20} aria-hidden="true" />}
                label="Padrão do sistema"
                chosen={recordMic && micId === ''}
                onChoose={() => chooseMic({ recordMic: true, micDeviceId: '' })}
              />
              {microphones.map((m) => (
                <MenuItem
                  key={m.id}
                  icon={<Mic size={20} aria-hidden="true" />}
                  label={m.name}
                  chosen={recordMic && micId === m.id}
                  onChoose={() => chooseMic({ recordMic: true, micDeviceId: m.id })}
                />
              ))}
              <MenuItem
                icon={<MicOff size={20} aria-hidden="true" />}
                label="Sem microfone"
                chosen={!recordMic}
                onChoose={() => chooseMic({ recordMic: false })}
              />
            </>
          )}
          {menu === 'source' && (
            <>
              {sources?.monitors.map((m) => (
                <MenuItem
                  key={`m${m.index}`}
                  icon={<Monitor size={20} aria-hidden="true" />}
                  label={`Tela inteira — ${m.index + 1} (${m.width}x${m.height})`}
                  chosen={sameSource(source, { kind: 'monitor', index: m.index })}
                  onChoose={() => {
                    setSource({ kind: 'monitor', index: m.index })
                    setMenu(null)
                  }}
                />
              ))}
              {sources?.windows.map((w) => (
                <MenuItem
                  key={`w${w.hwnd}`}
                  icon={<Monitor size={20} aria-hidden="true" />}
                  label={`Janela: ${w.title}`}
                  chosen={sameSource(source, { kind: 'window', hwnd: w.hwnd })}
                  onChoose={() => {
                    setSource({ kind: 'window', hwnd: w.hwnd })
                    setMenu(null)
                  }}
                />
              ))}
            </>
          )}
        </div>
      )}

      {error && (
        <p role="alert" className="rounded-xl bg-panel px-4 py-3 text-sm text-red-300">
          {error}
        </p>
      )}
    </div>
  )
}
