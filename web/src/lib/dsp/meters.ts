// Level meters over the samples as heard, fed block by block (from the audio
// thread or from decoded pages):
//   truePeakTaps                 the 48-tap, 4-phase interpolation filter of BS.1770-4 Annex 2
//   PeakMeter(channels)          sample peak and true peak (the larger of the sample peak and the
//                                4× oversampled interpolation), latching clip
//   LoudnessMeter(rate, channels, weights?) K-weighted momentary (400 ms), short-term (3 s)
//                                and gated integrated loudness (BS.1770-4)
//   SourceMeter(rate)            one source's meters (the output, or one lane), read as a MeterReading
//   toDb(linear)                 20·log10, -Infinity for 0

// Annex 2's polyphase filter: phase p holds taps p, p+4, … of the 48-tap FIR.
export const truePeakTaps: readonly (readonly number[])[] = [
  [0.001708984375, 0.010986328125, -0.0196533203125, 0.033203125, -0.0594482421875, 0.1373291015625, 0.97216796875, -0.102294921875, 0.047607421875, -0.0266113281250, 0.014892578125, -0.00830078125],
  [-0.0291748046875, 0.029296875, -0.0517578125, 0.089111328125, -0.16650390625, 0.465087890625, 0.77978515625, -0.2003173828125, 0.1015625, -0.0582275390625, 0.0330810546875, -0.0189208984375],
  [-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625, -0.2003173828125, 0.77978515625, 0.465087890625, -0.16650390625, 0.089111328125, -0.0517578125, 0.029296875, -0.0291748046875],
  [-0.00830078125, 0.014892578125, -0.0266113281250, 0.047607421875, -0.102294921875, 0.97216796875, 0.1373291015625, -0.0594482421875, 0.033203125, -0.0196533203125, 0.010986328125, 0.001708984375],
];
const TAPS = 12;
// The four phases one after another, for the inner loop; and the most any
// phase can give for inputs of magnitude at most 1 (the sum of its |taps|).
const FLAT_TAPS = Float64Array.from(truePeakTaps.flat());
const FILTER_BOUND = Math.max(...truePeakTaps.map((phase) => phase.reduce((sum, tap) => sum + Math.abs(tap), 0)));
// Full scale as integer files store it: the largest 16-bit sample is 32767/32768.
const CLIP_LEVEL = 32767 / 32768;

// The largest magnitude of the four interpolated points after the newest
// sample, history[at] (older ones follow). The last two phases are the
// first two reversed, so the twelve samples are read once for all four.
function interpolatedPeak(history: Float64Array, at: number): number {
  const t = FLAT_TAPS;
  let s0 = 0;
  let s1 = 0;
  let s2 = 0;
  let s3 = 0;
  for (let k = 0; k < TAPS; k++) {
    const newer = history[at + k];
    const older = history[at + TAPS - 1 - k];
    s0 += t[k] * newer;
    s1 += t[TAPS + k] * newer;
    s2 += t[TAPS + k] * older;
    s3 += t[k] * older;
  }
  return Math.max(Math.abs(s0), Math.abs(s1), Math.abs(s2), Math.abs(s3));
}

export function toDb(linear: number): number {
  return linear > 0 ? 20 * Math.log10(linear) : -Infinity;
}

export class PeakMeter {
  samplePeak = 0;
  // Never below the sample peak: the interpolation passes through a sample
  // only approximately (a lone full-scale sample interpolates to 0.972 at
  // its own instant), and the signal does reach every sample it holds.
  truePeak = 0;
  // Set when a sample reaches full scale; stays until cleared.
  clipped = false;
  // Each channel's last TAPS samples, written twice (at `at` and `at + TAPS`)
  // so the filter reads them in one run without wrapping: the audio thread
  // meters every lane this way, 48 products per sample and channel.
  private readonly history: Float64Array[];
  // Per channel, the largest magnitude among the last TAPS samples, and how
  // many samples ago it came: no phase can give more than FILTER_BOUND
  // times it, so where that stays under the true peak found so far (most
  // samples, after the first loud ones of a reading) the filter is skipped.
  private readonly recentMax: number[];
  private readonly recentAge: number[];
  private at = 0;

  constructor(channels: number) {
    this.history = Array.from({ length: channels }, () => new Float64Array(2 * TAPS));
    this.recentMax = Array.from({ length: channels }, () => 0);
    this.recentAge = Array.from({ length: channels }, () => 0);
  }

  // `beforeGain`: the same samples before any gain was applied, when the
  // pushed ones were scaled: clipping is a property of the file, so it is
  // judged on those (a clipping file heard 9.5 dB down still clips).
  push(channels: readonly Float32Array[], frames: number, beforeGain: readonly Float32Array[] = channels): void {
    let at = this.at;
    for (let c = 0; c < this.history.length; c++) {
      const input = channels[c];
      const judged = beforeGain[c];
      const history = this.history[c];
      let recentMax = this.recentMax[c];
      let recentAge = this.recentAge[c];
      at = this.at;
      for (let i = 0; i < frames; i++) {
        const x = input[i];
        at = at === 0 ? TAPS - 1 : at - 1;
        history[at] = x;
        history[at + TAPS] = x;
        const magnitude = Math.abs(x);
        if (magnitude > this.samplePeak) this.samplePeak = magnitude;
        if (magnitude > this.truePeak) this.truePeak = magnitude;
        if (Math.abs(judged[i]) >= CLIP_LEVEL) this.clipped = true;
        if (magnitude >= recentMax) {
          recentMax = magnitude;
          recentAge = 0;
        } else if (++recentAge >= TAPS) {
          // The largest has left the history: find the largest left in it.
          recentMax = -1;
          for (let k = 0; k < TAPS; k++) {
            const m = Math.abs(history[at + k]);
            if (m > recentMax) {
              recentMax = m;
              recentAge = k;
            }
          }
        }
        if (recentMax * FILTER_BOUND <= this.truePeak) continue;
        const interpolated = interpolatedPeak(history, at);
        if (interpolated > this.truePeak) this.truePeak = interpolated;
      }
      this.recentMax[c] = recentMax;
      this.recentAge[c] = recentAge;
    }
    this.at = at;
  }

  // The peaks restart (the clip latch is cleared separately, by the listener).
  resetPeaks(): void {
    this.samplePeak = 0;
    this.truePeak = 0;
  }
}

interface Biquad {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

// The two K-weighting stages, derived for any rate (at 48 kHz they are the
// coefficients printed in BS.1770).
function kWeighting(rate: number): [Biquad, Biquad] {
  let K = Math.tan((Math.PI * 1681.974450955533) / rate);
  const Vh = Math.pow(10, 3.999843853973347 / 20);
  const Vb = Math.pow(Vh, 0.4996667741545416);
  let Q = 0.7071752369554196;
  let a0 = 1 + K / Q + K * K;
  const shelf = {
    b0: (Vh + (Vb * K) / Q + K * K) / a0,
    b1: (2 * (K * K - Vh)) / a0,
    b2: (Vh - (Vb * K) / Q + K * K) / a0,
    a1: (2 * (K * K - 1)) / a0,
    a2: (1 - K / Q + K * K) / a0,
  };
  K = Math.tan((Math.PI * 38.13547087602444) / rate);
  Q = 0.5003270373238773;
  a0 = 1 + K / Q + K * K;
  const highPass = { b0: 1, b1: -2, b2: 1, a1: (2 * (K * K - 1)) / a0, a2: (1 - K / Q + K * K) / a0 };
  return [shelf, highPass];
}

// BS.1770's absolute gate, LUFS: also the floor below which the meters
// show no loudness figure (a stopped meter's filters decay towards
// -Infinity through figures like -660 LUFS).
export const ABSOLUTE_GATE = -70;
const RELATIVE_GATE = -10;

const loudnessOf = (meanSquare: number) => (meanSquare > 0 ? -0.691 + 10 * Math.log10(meanSquare) : -Infinity);

export class LoudnessMeter {
  private readonly stages: [Biquad, Biquad];
  private readonly weights: readonly number[];
  // Per channel: the two stages' state (inputs and outputs of the last two samples each).
  private readonly state: Float64Array[];
  private readonly blockFrames: number;
  private blockEnergy = 0;
  private blockFilled = 0;
  // Channel-summed energy of each finished 100 ms block, newest last.
  private readonly blocks: number[] = [];
  // Mean squares of every 400 ms gating block so far (75 % overlap).
  private readonly gatingBlocks: number[] = [];

  // `weights`: each channel's BS.1770 weight (1 for left, right and centre,
  // 1.41 for the surrounds, 0 for low-frequency effects); 1 when not given.
  constructor(rate: number, channels: number, weights?: readonly number[]) {
    this.stages = kWeighting(rate);
    this.weights = Array.from({ length: channels }, (_, c) => weights?.[c] ?? 1);
    this.state = Array.from({ length: channels }, () => new Float64Array(8));
    this.blockFrames = Math.round(rate / 10);
  }

  // Filtered a channel at a time up to each 100 ms boundary, the filters'
  // coefficients and state in locals: several times faster than frame by
  // frame, which matters for the page's pass over an hour-long lane.
  push(channels: readonly Float32Array[], frames: number): void {
    for (let at = 0; at < frames; ) {
      const run = Math.min(frames - at, this.blockFrames - this.blockFilled);
      for (let c = 0; c < this.state.length; c++) {
        if (this.weights[c] !== 0) this.blockEnergy += this.weights[c] * this.filtered(c, channels[c], at, at + run);
      }
      at += run;
      this.blockFilled += run;
      if (this.blockFilled === this.blockFrames) {
        this.blocks.push(this.blockEnergy / this.blockFrames);
        if (this.blocks.length > 30) this.blocks.shift();
        if (this.blocks.length >= 4) this.gatingBlocks.push(this.meanOfLast(4));
        this.blockEnergy = 0;
        this.blockFilled = 0;
      }
    }
  }

  // Σ y² of channel c's samples from..to through both stages.
  private filtered(c: number, input: Float32Array, from: number, to: number): number {
    const { b0, b1, b2, a1, a2 } = this.stages[0];
    const { b0: c0, b1: c1, b2: c2, a1: d1, a2: d2 } = this.stages[1];
    const s = this.state[c];
    let x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3], u1 = s[4], u2 = s[5], v1 = s[6], v2 = s[7];
    let sum = 0;
    for (let i = from; i < to; i++) {
      const x = input[i];
      const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      const v = c0 * y + c1 * u1 + c2 * u2 - d1 * v1 - d2 * v2;
      u2 = u1;
      u1 = y;
      v2 = v1;
      v1 = v;
      sum += v * v;
    }
    s[0] = x1;
    s[1] = x2;
    s[2] = y1;
    s[3] = y2;
    s[4] = u1;
    s[5] = u2;
    s[6] = v1;
    s[7] = v2;
    return sum;
  }

  private meanOfLast(count: number): number {
    const last = this.blocks.slice(-count);
    return last.reduce((sum, value) => sum + value, 0) / count;
  }

  // The last 400 ms, or null before that much has been heard.
  momentary(): number | null {
    return this.blocks.length >= 4 ? loudnessOf(this.meanOfLast(4)) : null;
  }

  // The last 3 s, or null before that much has been heard.
  shortTerm(): number | null {
    return this.blocks.length >= 30 ? loudnessOf(this.meanOfLast(30)) : null;
  }

  // Gated over everything heard: blocks below -70 LUFS, then those 10 LU
  // below the loudness of the rest, are left out; null when none remain.
  integrated(): number | null {
    const loud = this.gatingBlocks.filter((block) => loudnessOf(block) > ABSOLUTE_GATE);
    if (loud.length === 0) return null;
    const threshold = loudnessOf(loud.reduce((sum, block) => sum + block, 0) / loud.length) + RELATIVE_GATE;
    const kept = loud.filter((block) => loudnessOf(block) > threshold);
    return kept.length === 0 ? null : loudnessOf(kept.reduce((sum, block) => sum + block, 0) / kept.length);
  }
}

// What the audio thread reports about ten times a second: the peaks since
// the last report (linear), whether a sample has reached full scale since
// the listener last cleared it (a lane's sample before its loudness gain),
// and loudness in LUFS (null until enough has been heard).
export interface MeterReading {
  samplePeak: number;
  truePeak: number;
  clipped: boolean;
  momentary: number | null;
  shortTerm: number | null;
  // The last clear request the audio thread had handled: a reading posted
  // before a clear reached it may still say clipped.
  cleared: number;
}

// One source's meters (the output as heard, or one lane), fed by the audio
// thread every quantum and read about ten times a second.
export class SourceMeter {
  private peaks: PeakMeter | null = null;
  private loudness: LoudnessMeter | null = null;
  private cleared = 0;

  constructor(private readonly rate: number) {}

  // `beforeGain` as for PeakMeter.push: the clip light's samples.
  push(channels: readonly Float32Array[], frames: number, beforeGain: readonly Float32Array[] = channels): void {
    if (frames === 0 || channels.length === 0) return;
    this.peaks ??= new PeakMeter(channels.length);
    this.loudness ??= new LoudnessMeter(this.rate, channels.length);
    this.peaks.push(channels, frames, beforeGain);
    this.loudness.push(channels, frames);
  }

  // The reading since the last one; the peaks restart.
  read(): MeterReading {
    const reading: MeterReading = {
      samplePeak: this.peaks?.samplePeak ?? 0,
      truePeak: this.peaks?.truePeak ?? 0,
      clipped: this.peaks?.clipped ?? false,
      momentary: this.loudness?.momentary() ?? null,
      shortTerm: this.loudness?.shortTerm() ?? null,
      cleared: this.cleared,
    };
    this.peaks?.resetPeaks();
    return reading;
  }

  clearClip(seq: number): void {
    this.cleared = seq;
    if (this.peaks) this.peaks.clipped = false;
  }
}
