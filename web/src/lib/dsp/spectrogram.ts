// A spectrogram of a stretch of a lane at the display's resolution: one
// Hann-windowed frame centred on each column, every channel's power
// averaged, read out on rows of a logarithmic or linear frequency axis, in
// dBFS against a full-scale sine.
//   spectrogramFrame(frames, columns)   -> the frame size for a stretch drawn in that many columns
//   columnCentre(from, to, columns, c)  -> the lane frame column c is centred on
//   rowEdge(x, rows, rate, scale)       -> the frequency at row position x (0 bottom .. rows top)
//   axisFraction(hz, rate, scale)       -> where a frequency sits on the axis, 0 bottom .. 1 top
//   frequencyTicks(rate, scale)         -> the labelled frequencies of the axis
//   spacedTicks(ticks, rate, scale, length, gap) -> those that fit an axis `length` px long,
//                                          decades first, at least `gap` px apart
//   new ColumnReader(frameSize, rows, rate, scale).column(channels, start, out, at) one column's rows in dB

import { addChannelPower, hann } from "./fft";
import { LOW_HZ } from "./spectrum";

export type FrequencyScale = "log" | "linear";
export const SPECTROGRAM_ROWS = 256;
export const MIN_FRAME = 4096;
export const MAX_FRAME = 16384;

// At least 4,096 points (11.7 Hz bins at 48 kHz, so the low end is rows of
// its own, not one smeared bin); longer frames where the columns lie far
// enough apart that time resolution costs nothing.
export function spectrogramFrame(frames: number, columns: number): number {
  const hop = frames / Math.max(1, columns);
  let size = MIN_FRAME;
  while (size < MAX_FRAME && size * 2 <= hop) size *= 2;
  return size;
}

export function columnCentre(from: number, to: number, columns: number, c: number): number {
  return Math.floor(from + ((to - from) * (c + 0.5)) / columns);
}

export function rowEdge(x: number, rows: number, rate: number, scale: FrequencyScale): number {
  const nyquist = rate / 2;
  return scale === "log" ? LOW_HZ * Math.pow(nyquist / LOW_HZ, x / rows) : (nyquist * x) / rows;
}

export function axisFraction(hz: number, rate: number, scale: FrequencyScale): number {
  const nyquist = rate / 2;
  return scale === "log" ? Math.log(hz / LOW_HZ) / Math.log(nyquist / LOW_HZ) : hz / nyquist;
}

export interface Tick {
  hz: number;
  label: string;
}

function tickLabel(hz: number): string {
  return hz >= 1000 ? `${hz / 1000}k` : `${hz}`;
}

// Log: 1-2-5 steps from 20 Hz; linear: every 2, 5 or 10 kHz, whichever
// gives at most six labels. Nothing above Nyquist.
export function frequencyTicks(rate: number, scale: FrequencyScale): Tick[] {
  const nyquist = rate / 2;
  const ticks: number[] = [];
  if (scale === "log") {
    for (let decade = 10; decade <= nyquist; decade *= 10) {
      for (const step of [1, 2, 5]) {
        const hz = decade * step;
        if (hz >= LOW_HZ && hz <= nyquist) ticks.push(hz);
      }
    }
  } else {
    const step = [2000, 5000, 10000, 20000, 50000].find((candidate) => nyquist / candidate <= 6) ?? 100000;
    for (let hz = step; hz <= nyquist; hz += step) ticks.push(hz);
  }
  return ticks.map((hz) => ({ hz, label: tickLabel(hz) }));
}

// A tick's rank: decades (and every linear tick) first, then 20 Hz and
// the 2s, then the 5s.
function rank(hz: number, scale: FrequencyScale): number {
  if (scale === "linear") return 0;
  const leading = hz / Math.pow(10, Math.floor(Math.log10(hz)));
  return leading === 1 ? 0 : leading === 2 ? 1 : 2;
}

export function spacedTicks(ticks: Tick[], rate: number, scale: FrequencyScale, length: number, gap: number): Tick[] {
  const kept: { tick: Tick; at: number }[] = [];
  const ordered = [...ticks].sort((x, y) => rank(x.hz, scale) - rank(y.hz, scale));
  for (const tick of ordered) {
    const at = axisFraction(tick.hz, rate, scale) * length;
    if (kept.every((other) => Math.abs(other.at - at) >= gap)) kept.push({ tick, at });
  }
  return kept.sort((x, y) => x.tick.hz - y.tick.hz).map(({ tick }) => tick);
}

// Each row shows the loudest bin it spans, so a tone in a wide row is not
// averaged away; a row narrower than a bin reads between the two bins
// around its centre.
export class ColumnReader {
  readonly frameSize: number;
  private readonly rows: number;
  private readonly low: Int32Array;
  private readonly high: Int32Array;
  private readonly position: Float64Array;
  private readonly window: Float64Array;
  private readonly power: Float64Array;
  private readonly scale: number;

  constructor(frameSize: number, rows: number, rate: number, scale: FrequencyScale) {
    this.frameSize = frameSize;
    this.rows = rows;
    this.window = hann(frameSize);
    this.power = new Float64Array(frameSize / 2 + 1);
    const coherent = this.window.reduce((sum, w) => sum + w, 0);
    // A sine of amplitude a at a bin's centre gives |X| = a·Σw/2.
    this.scale = Math.pow(2 / coherent, 2);
    const binHz = rate / frameSize;
    this.low = new Int32Array(rows);
    this.high = new Int32Array(rows);
    this.position = new Float64Array(rows);
    for (let r = 0; r < rows; r++) {
      const bottom = rowEdge(r, rows, rate, scale) / binHz;
      const top = rowEdge(r + 1, rows, rate, scale) / binHz;
      this.low[r] = Math.ceil(bottom);
      this.high[r] = Math.min(frameSize / 2, Math.floor(top));
      this.position[r] = Math.min(frameSize / 2, scale === "log" ? Math.sqrt(bottom * top) : (bottom + top) / 2);
    }
  }

  // The frame centred between start and start + frameSize of every channel
  // (zero outside a channel) into out[at .. at + rows), in dBFS.
  column(channels: Float32Array[], start: number, out: Float32Array, at: number): void {
    const n = this.frameSize;
    const power = this.power;
    power.fill(0);
    addChannelPower(channels, start, this.window, power, 1);
    const scale = this.scale / Math.max(1, channels.length);
    for (let r = 0; r < this.rows; r++) {
      let value: number;
      if (this.high[r] >= this.low[r]) {
        value = 0;
        for (let k = this.low[r]; k <= this.high[r]; k++) if (power[k] > value) value = power[k];
      } else {
        const position = this.position[r];
        const below = Math.floor(position);
        const above = Math.min(n / 2, below + 1);
        const weight = position - below;
        value = power[below] * (1 - weight) + power[above] * weight;
      }
      // 1e-30 keeps silence finite (−300 dB), far under the picture's floor.
      out[at + r] = 10 * Math.log10(value * scale + 1e-30);
    }
  }
}
