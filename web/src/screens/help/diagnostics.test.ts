import { afterEach, describe, expect, it } from 'vitest'
import type { Check } from '../../ipc/types'
import { fakeMediaDevices, restoreNavigator } from '../../test/navigatorFakes'
import { checkCameras, reportLine, summarizeChecks } from './diagnostics'

const check = (status: Check['status'], fix: string | null = null): Check => ({
  id: status + Math.random(),
  title: 'Áudio',
  status,
  detail: 'd',
  fix,
})

afterEach(restoreNavigator)

describe('checkCameras', () => {
  it.each([
    ['no listing', undefined, 'warn', 'O navegador interno não oferece acesso a câmeras.', null],
    ['no camera', async () => [{ kind: 'audioinput' }], 'warn', 'Nenhuma câmera encontrada. Sem ela você grava só a tela.',
      'Conecte uma webcam e confira se o seu usuário pode usá-la (grupo video).'],
    ['one camera', async () => [{ kind: 'videoinput' }], 'ok', '1 câmera encontrada.', null],
    ['two cameras', async () => [{ kind: 'videoinput' }, { kind: 'audiooutput' }, { kind: 'videoinput' }], 'ok',
      '2 câmeras encontradas.', null],
    ['a failing listing', () => Promise.reject(new DOMException('x', 'NotAllowedError')), 'warn', 'Não foi possível listar as câmeras.', null],
  ] as const)('%s', async (_, list, status, detail, fix) => {
    fakeMediaDevices(list)
    await expect(checkCameras()).resolves.toEqual({ id: 'cameras', title: 'Câmera (opcional)', status, detail, fix })
  })
})

describe('summarizeChecks', () => {
  it.each([
    [[check('ok'), check('ok')], 'ok', 'Tudo certo: o computador está pronto para gravar'],
    [[check('ok'), check('warn')], 'warn', 'Funciona, com 1 aviso'],
    [[check('error'), check('warn')], 'error', '1 problema para resolver e 1 aviso'],
    [[check('error'), check('error'), check('ok')], 'error', '2 problemas para resolver'],
    [[check('error'), check('warn'), check('warn')], 'error', '1 problema para resolver e 2 avisos'],
    [[check('warn'), check('warn')], 'warn', 'Funciona, com 2 avisos'],
    [[], 'ok', 'Tudo certo: o computador está pronto para gravar'],
  ] as const)('%#: %s', (checks, status, text) => {
    expect(summarizeChecks(checks)).toEqual({ status, text })
  })
})

describe('reportLine', () => {
  it.each([
    ['ok', null, '[OK] Áudio — d\n'],
    ['warn', '', '[ATENÇÃO] Áudio — d\n'],
    ['error', 'Instale o FFmpeg.', '[ERRO] Áudio — d\n    Como resolver: Instale o FFmpeg.\n'],
  ] as const)('%s with fix %j', (status, fix, line) => {
    expect(reportLine({ ...check(status), fix })).toBe(line)
  })
})
