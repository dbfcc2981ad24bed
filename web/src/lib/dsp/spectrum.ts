// The long-term average spectrum of a stretch of a lane: Welch's average of
// Hann-windowed frames overlapped by half, every channel's power averaged,
// then summed into 1/6-octave bands, one every 1/24 octave from 20 Hz to
// Nyquist. A band's level is its power in dBFS against a full-scale sine,
// so a sine reads its own level in the band around it, pink noise reads
// flat and white noise rises 3 dB per octave.
//   bandGrid(rate, frameSize)           -> the bands' centres and each band's share of every bin
//   new WelchSum(frameSize)             .addFrame(channels, at, length?) sums one frame's one-sided power per bin
//   bandPowers(binPower, grid)          -> each band's power (linear in the bins, so sums of frames add up)
//   bandLevels(bandPower, frames)       -> dBFS per band, −Infinity where silent
//   gridFrames(from, to)                -> the frame starts on the lane's fixed grid that lie inside from..to
//   addGridFrames(sum, channels, base, from, to) adds those frames, the channels holding frames base.. on
//   differenceCurve(a, b)               -> b − a in dB, NaN where either has no level

import { addChannelPower, hann } from "./fft";

// 8,192 points: 5.9 Hz bins at 48 kHz, inside the 1/6-octave band from
// about 40 Hz up; below that a band holds a bin or two.
export const SPECTRUM_FRAME = 8192;
export const SPECTRUM_HOP = SPECTRUM_FRAME / 2;
export const LOW_HZ = 20;
export const POINTS_PER_OCTAVE = 24;
// Each band spans ±1/12 octave around its centre.
const HALF_BAND = Math.pow(2, 1 / 12);

export interface BandGrid {
  rate: number;
  frameSize: number;
  centres: Float64Array;
  // Band j sums bins first[j] .. first[j] + weights[j].length − 1, each by its share.
  first: Int32Array;
  weights: Float64Array[];
}

export function bandGrid(rate: number, frameSize: number): BandGrid {
  const nyquist = rate / 2;
  const binHz = rate / frameSize;
  const centres: number[] = [];
  for (let j = 0; LOW_HZ * Math.pow(2, j / POINTS_PER_OCTAVE) <= nyquist; j++) centres.push(LOW_HZ * Math.pow(2, j / POINTS_PER_OCTAVE));
  const first = new Int32Array(centres.length);
  const weights: Float64Array[] = [];
  centres.forEach((centre, j) => {
    const low = centre / HALF_BAND;
    const high = Math.min(nyquist, centre * HALF_BAND);
    // Bin k stands for the frequencies (k − ½)·binHz .. (k + ½)·binHz.
    const from = Math.max(0, Math.floor(low / binHz + 0.5));
    const to = Math.min(frameSize / 2, Math.ceil(high / binHz - 0.5));
    first[j] = from;
    const share = new Float64Array(Math.max(0, to - from + 1));
    for (let k = from; k <= to; k++) {
      const overlap = Math.min(high, (k + 0.5) * binHz) - Math.max(low, (k - 0.5) * binHz);
      share[k - from] = Math.max(0, overlap) / binHz;
    }
    weights.push(share);
  });
  return { rate, frameSize, centres: Float64Array.from(centres), first, weights };
}

export class WelchSum {
  readonly frameSize: number;
  // Sum over the frames added of each bin's one-sided power (mean square per bin).
  readonly power: Float64Array;
  frames = 0;
  private readonly window: Float64Array;
  private readonly windowSquares: number;

  constructor(frameSize: number) {
    this.frameSize = frameSize;
    this.power = new Float64Array(frameSize / 2 + 1);
    this.window = hann(frameSize);
    this.windowSquares = this.window.reduce((sum, w) => sum + w * w, 0);
  }

  // The frame of `length` samples (a whole frame unless the stretch is
  // shorter; then a Hann window of its own length, zero-padded) starting at
  // index `at` of every channel; samples past a channel's end count as zero.
  addFrame(channels: Float32Array[], at: number, length = this.frameSize): void {
    const n = this.frameSize;
    const window = length === n ? this.window : hann(length);
    const squares = length === n ? this.windowSquares : window.reduce((sum, w) => sum + w * w, 0);
    if (channels.length === 0 || !(squares > 0)) return;
    // One-sided mean square per bin, 2·|X[k]|² / (N·Σw²), averaged over the
    // channels; DC and Nyquist have no mirror image to fold in.
    const scale = 2 / (n * squares * channels.length);
    addChannelPower(channels, at, window, this.power, scale, scale / 2);
    this.frames++;
  }
}

export function bandPowers(binPower: Float64Array, grid: BandGrid): Float64Array {
  const out = new Float64Array(grid.centres.length);
  for (let j = 0; j < out.length; j++) {
    const share = grid.weights[j];
    const from = grid.first[j];
    let sum = 0;
    for (let i = 0; i < share.length; i++) sum += share[i] * binPower[from + i];
    out[j] = sum;
  }
  return out;
}

// A full-scale sine has a mean square of ½: twice the band's mean square
// is its level against that sine.
export function bandLevels(bandPower: Float64Array, frames: number): Float32Array {
  const out = new Float32Array(bandPower.length);
  for (let j = 0; j < out.length; j++) {
    const power = frames > 0 ? (2 * bandPower[j]) / frames : 0;
    out[j] = power > 0 ? 10 * Math.log10(power) : -Infinity;
  }
  return out;
}

// Frames start on multiples of the hop in the lane's own frames, whatever
// the stretch, so a frame's power is the same in every stretch that holds
// it and sums of whole runs of frames can be kept.
export function gridFrames(from: number, to: number): { first: number; last: number } {
  const first = Math.ceil(Math.max(0, from) / SPECTRUM_HOP);
  const last = Math.floor((to - SPECTRUM_FRAME) / SPECTRUM_HOP);
  return { first, last };
}

export function addGridFrames(sum: WelchSum, channels: Float32Array[], base: number, from: number, to: number): void {
  const { first, last } = gridFrames(from, to);
  for (let k = first; k <= last; k++) sum.addFrame(channels, k * SPECTRUM_HOP - base);
}

export function differenceCurve(a: Float32Array, b: Float32Array): Float32Array {
  const out = new Float32Array(Math.min(a.length, b.length));
  for (let j = 0; j < out.length; j++) out[j] = Number.isFinite(a[j]) && Number.isFinite(b[j]) ? b[j] - a[j] : NaN;
  return out;
}
