// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  baseName,
  encoderLabel,
  formatDateTime,
  formatDuration,
  formatGigabytes,
  formatSize,
  formatTenths,
  meterPercent,
} from './format'

describe('formatDuration', () => {
  it.each([
    [-5, '00:00:00'],
    [0, '00:00:00'],
    [Number.NaN, '00:00:00'],
    [undefined as unknown as number, '00:00:00'],
    [Number.POSITIVE_INFINITY, '00:00:00'],
    [999, '00:00:00'],
    [61_500, '00:01:01'],
    [3_599_999, '00:59:59'],
    [3_600_000, '01:00:00'],
    [360_000_000, '100:00:00'],
  ])('%s ms -> %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text)
  })
})

describe('formatSize', () => {
  it.each([
    [0, '1 KB'],
    [511, '1 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1,0 MB'],
    [5_505_024, '5,3 MB'],
    [1_073_741_823, '1024,0 MB'],
    [1_073_741_824, '1,00 GB'],
    [1_610_612_736, '1,50 GB'],
  ])('%s bytes -> %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text)
  })
})

describe('formatDateTime', () => {
  // The test zone is fixed to America/Sao_Paulo (UTC-3) in the Vite config.
  it.each([
    [Date.UTC(2025, 2, 5, 17, 7), '05/03/2025 14:07'],
    [Date.UTC(2025, 0, 1, 2, 59), '31/12/2024 23:59'],
    [Date.UTC(2025, 10, 20, 3, 0), '20/11/2025 00:00'],
  ])('%s -> %s', (ms, text) => {
    expect(formatDateTime(ms)).toBe(text)
  })
})

describe('formatTenths', () => {
  it.each([
    [61_249, '00:01:01.2'],
    [59_960, '00:01:00.0'],
    [50, '00:00:00.1'],
    [-300, '00:00:00.0'],
    [Number.NaN, '00:00:00.0'],
    [3_600_040, '01:00:00.0'],
  ])('%s ms -> %s', (ms, text) => {
    expect(formatTenths(ms)).toBe(text)
  })
})

describe('formatGigabytes', () => {
  it.each([
    [51_200, '50,0 GB'],
    [0, '0,0 GB'],
    [1_536, '1,5 GB'],
    [100, '0,1 GB'],
  ])('%s MiB -> %s', (mib, text) => {
    expect(formatGigabytes(mib)).toBe(text)
  })
})

describe('encoderLabel', () => {
  it.each([
    ['h264', 'CPU', 'H.264 (processador)'],
    ['h265', 'NVIDIA', 'H.265 (NVIDIA)'],
    ['h264', 'Intel', 'H.264 (Intel)'],
    ['h265', 'CPU', 'H.265 (processador)'],
  ] as const)('%s/%s -> %s', (codec, vendor, text) => {
    expect(encoderLabel({ codec, vendor })).toBe(text)
  })
})

describe('meterPercent', () => {
  it.each([
    [1, 100],
    [2.5, 100],
    [0.5, 89.97],
    [0.1, 66.67],
    [0.01, 33.33],
    [0.001, 0],
    [0.0001, 0],
    [0, 0],
    [-1, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])('peak %s -> %s', (peak, percent) => {
    expect(meterPercent(peak)).toBeCloseTo(percent, 2)
  })
})

describe('baseName', () => {
  it.each([
    ['C:\\Users\\ana\\Videos\\Velkar\\Aula 1.mp4', 'Aula 1.mp4'],
    ['/home/ana/Vídeos/Velkar/Gravacao.mp4', 'Gravacao.mp4'],
    ['C:\\mixed/dir\\file.avi', 'file.avi'],
    ['plain.mp4', 'plain.mp4'],
    ['folder/', ''],
  ])('%s -> %s', (path, name) => {
    expect(baseName(path)).toBe(name)
  })
})
