// Pictures of one lane for a zoomed time window, recomputed from the decoded
// samples at the display's own pixel resolution.
//   windowColumns(channel, sampleRate, window, columns) -> {min, max, rms, filled}
//     column i covers the window's i-th slice of time; `filled` counts the
//     leading columns that lie inside the lane (the rest stay empty)
//   windowSpectrum(channel, sampleRate, window, columns, rows) -> {data, filled}
//     one 512-point frame centred on each column's time, rows on a
//     logarithmic frequency axis from LOW_HZ (row 0, bottom) to Nyquist;
//     data is column-major (column k, row r at k * rows + r), values 0..1
//   logRowFrequency(row, rows, sampleRate) -> the frequency a row shows

import { FRAME_SIZE, fftInPlace, HANN, rangeStats, spectralLevel } from "./laneViews";
import type { TimeWindow } from "./timeWindow";

export interface WindowColumns {
  min: Float32Array;
  max: Float32Array;
  rms: Float32Array;
  filled: number;
}

export function windowColumns(channel: Float32Array, sampleRate: number, window: TimeWindow, columns: number): WindowColumns {
  const n = Math.max(0, Math.floor(columns));
  const min = new Float32Array(n);
  const max = new Float32Array(n);
  const rms = new Float32Array(n);
  const length = channel.length;
  const span = window.end - window.start;
  let filled = 0;
  for (let i = 0; i < n; i++) {
    const from = Math.floor((window.start + (span * i) / n) * sampleRate);
    if (from >= length || from < 0) break;
    const to = Math.min(length, Math.max(from + 1, Math.floor((window.start + (span * (i + 1)) / n) * sampleRate)));
    const stats = rangeStats(channel, from, to);
    let { lo, hi } = stats;
    // When a column holds less than a sample, reaching to the next sample
    // draws one continuous line instead of isolated dots.
    if (to < length && to - from === 1) {
      const next = channel[to];
      if (next < lo) lo = next;
      if (next > hi) hi = next;
    }
    min[i] = lo;
    max[i] = hi;
    rms[i] = Math.sqrt(stats.squares / (to - from));
    filled = i + 1;
  }
  return { min, max, rms, filled };
}

export const LOW_HZ = 20;

export function logRowFrequency(row: number, rows: number, sampleRate: number): number {
  const nyquist = sampleRate / 2;
  if (rows <= 1) return nyquist;
  return LOW_HZ * Math.pow(nyquist / LOW_HZ, row / (rows - 1));
}

export interface WindowSpectrum {
  data: Float32Array;
  filled: number;
}

export function windowSpectrum(
  channel: Float32Array,
  sampleRate: number,
  window: TimeWindow,
  columns: number,
  rows: number,
): WindowSpectrum {
  const n = Math.max(0, Math.floor(columns));
  const data = new Float32Array(n * rows);
  const re = new Float64Array(FRAME_SIZE);
  const im = new Float64Array(FRAME_SIZE);
  const magnitude = new Float64Array(FRAME_SIZE / 2 + 1);
  const binHz = sampleRate / FRAME_SIZE;
  const span = window.end - window.start;
  const length = channel.length;
  let filled = 0;
  for (let c = 0; c < n; c++) {
    const centre = Math.floor((window.start + (span * (c + 0.5)) / n) * sampleRate);
    if (centre >= length) break;
    const start = centre - FRAME_SIZE / 2;
    for (let a = 0; a < FRAME_SIZE; a++) {
      const index = start + a;
      re[a] = index >= 0 && index < length ? channel[index] * HANN[a] : 0;
      im[a] = 0;
    }
    fftInPlace(re, im);
    for (let b = 0; b <= FRAME_SIZE / 2; b++) magnitude[b] = Math.hypot(re[b], im[b]) / (FRAME_SIZE / 2);
    for (let r = 0; r < rows; r++) {
      // Linear interpolation between the two bins around the row's frequency.
      const position = Math.min(FRAME_SIZE / 2, logRowFrequency(r, rows, sampleRate) / binHz);
      const low = Math.floor(position);
      const high = Math.min(FRAME_SIZE / 2, low + 1);
      const weight = position - low;
      data[c * rows + r] = spectralLevel(magnitude[low] * (1 - weight) + magnitude[high] * weight);
    }
    filled = c + 1;
  }
  return { data, filled };
}
