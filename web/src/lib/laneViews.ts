// Per-lane pictures, computed once from a decoded lane's first channel.
//   computeLaneViews(channel) -> LaneViews {peaks: {min, max}, loudness, spectral: {columns, bins, data}}
//   spectral data is column-major: column k, bin b at k * bins + b, values 0..1
//   fftInPlace(re, im)        in-place iterative radix-2 transform (power-of-two length)
//   spectralLevel(magnitude)  -> 0..1 on the -100..0 dB scale; HANN the 512-point window
//   rangeStats(channel, start, end) -> {lo, hi, squares} over samples start..end
// All result arrays are single precision.

import { fftPlan } from "./fft";

export const VIEW_COLUMNS = 1000;
export const FRAME_SIZE = 512;
export const SPECTRAL_COLUMNS = 512;
export const SPECTRAL_BINS = 256;

export interface LaneViews {
  peaks: { min: Float32Array; max: Float32Array };
  loudness: Float32Array;
  spectral: { columns: number; bins: number; data: Float32Array };
}

export function computeLaneViews(channel: Float32Array): LaneViews {
  const { peaks, loudness } = columnsOf(channel);
  return { peaks, loudness, spectral: spectralOf(channel) };
}

// Column i covers [start, end); a channel shorter than the column count still
// gives every column one sample, so neighbours repeat samples.
function columnRange(i: number, length: number): [number, number] {
  const width = length / VIEW_COLUMNS;
  const start = Math.floor(i * width);
  const end = Math.min(length, Math.max(start + 1, Math.floor((i + 1) * width)));
  return [start, end];
}

// Lowest and highest sample and the sum of squares over [start, end); an
// empty range past the lane's end reads as silence.
export function rangeStats(channel: Float32Array, start: number, end: number): { lo: number; hi: number; squares: number } {
  let lo = start < channel.length ? channel[start] : 0;
  let hi = lo;
  let squares = 0;
  for (let j = start; j < end; j++) {
    const v = channel[j];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    squares += v * v;
  }
  return { lo, hi, squares };
}

function columnsOf(channel: Float32Array): { peaks: LaneViews["peaks"]; loudness: Float32Array } {
  const min = new Float32Array(VIEW_COLUMNS);
  const max = new Float32Array(VIEW_COLUMNS);
  const loudness = new Float32Array(VIEW_COLUMNS);
  const length = channel.length;
  for (let i = 0; i < VIEW_COLUMNS; i++) {
    const [start, end] = columnRange(i, length);
    const { lo, hi, squares } = rangeStats(channel, start, end);
    min[i] = lo;
    max[i] = hi;
    loudness[i] = end > start ? Math.sqrt(squares / (end - start)) : 0;
  }
  return { peaks: { min, max }, loudness };
}

export const HANN = (() => {
  const w = new Float64Array(FRAME_SIZE);
  for (let a = 0; a < FRAME_SIZE; a++) w[a] = 0.5 - 0.5 * Math.cos((2 * Math.PI * a) / (FRAME_SIZE - 1));
  return w;
})();

function spectralOf(channel: Float32Array): LaneViews["spectral"] {
  const data = new Float32Array(SPECTRAL_COLUMNS * SPECTRAL_BINS);
  const length = channel.length;
  const span = Math.max(0, length - FRAME_SIZE);
  const re = new Float64Array(FRAME_SIZE);
  const im = new Float64Array(FRAME_SIZE);
  for (let c = 0; c < SPECTRAL_COLUMNS; c++) {
    const start = Math.floor((c * span) / (SPECTRAL_COLUMNS - 1));
    for (let a = 0; a < FRAME_SIZE; a++) {
      const index = start + a;
      re[a] = index < length ? channel[index] * HANN[a] : 0;
      im[a] = 0;
    }
    fftInPlace(re, im);
    for (let b = 0; b < SPECTRAL_BINS; b++) {
      data[c * SPECTRAL_BINS + b] = spectralLevel(Math.hypot(re[b], im[b]) / (FRAME_SIZE / 2));
    }
  }
  return { columns: SPECTRAL_COLUMNS, bins: SPECTRAL_BINS, data };
}

// A magnitude on the display scale: -100 dB (and below) is 0, 0 dB is 1.
// The 1e-9 keeps silence finite (-180 dB) so it clamps to the floor.
export function spectralLevel(magnitude: number): number {
  const level = 20 * Math.log10(magnitude + 1e-9);
  return Math.min(1, Math.max(0, (level + 100) / 100));
}

export function fftInPlace(re: Float64Array, im: Float64Array): void {
  fftPlan(re.length).transform(re, im);
}
