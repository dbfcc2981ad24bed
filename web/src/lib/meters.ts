// Level meters over the samples as heard, fed block by block (from the audio
// thread or from decoded pages):
//   truePeakTaps                 the 48-tap, 4-phase interpolation filter of BS.1770-4 Annex 2
//   PeakMeter(channels)          sample peak and 4× oversampled true peak, latching clip
//   LoudnessMeter(rate, channels) K-weighted momentary (400 ms), short-term (3 s)
//                                and gated integrated loudness (BS.1770-4)
//   toDb(linear)                 20·log10, -Infinity for 0

// Annex 2's polyphase filter: phase p holds taps p, p+4, … of the 48-tap FIR.
export const truePeakTaps: readonly (readonly number[])[] = [
  [0.001708984375, 0.010986328125, -0.0196533203125, 0.033203125, -0.0594482421875, 0.1373291015625, 0.97216796875, -0.102294921875, 0.047607421875, -0.0266113281250, 0.014892578125, -0.00830078125],
  [-0.0291748046875, 0.029296875, -0.0517578125, 0.089111328125, -0.16650390625, 0.465087890625, 0.77978515625, -0.2003173828125, 0.1015625, -0.0582275390625, 0.0330810546875, -0.0189208984375],
  [-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625, -0.2003173828125, 0.77978515625, 0.465087890625, -0.16650390625, 0.089111328125, -0.0517578125, 0.029296875, -0.0291748046875],
  [-0.00830078125, 0.014892578125, -0.0266113281250, 0.047607421875, -0.102294921875, 0.97216796875, 0.1373291015625, -0.0594482421875, 0.033203125, -0.0196533203125, 0.010986328125, 0.001708984375],
];
const TAPS = 12;
// Full scale as integer files store it: the largest 16-bit sample is 32767/32768.
const CLIP_LEVEL = 32767 / 32768;

export function toDb(linear: number): number {
  return linear > 0 ? 20 * Math.log10(linear) : -Infinity;
}

export class PeakMeter {
  samplePeak = 0;
  truePeak = 0;
  // Set when a sample reaches full scale; stays until cleared.
  clipped = false;
  private readonly history: Float64Array[];
  private at = 0;

  constructor(channels: number) {
    this.history = Array.from({ length: channels }, () => new Float64Array(TAPS));
  }

  push(channels: readonly Float32Array[], frames: number): void {
    for (let c = 0; c < this.history.length; c++) {
      const input = channels[c];
      const history = this.history[c];
      let at = this.at;
      for (let i = 0; i < frames; i++) {
        const x = input[i];
        const magnitude = Math.abs(x);
        if (magnitude > this.samplePeak) this.samplePeak = magnitude;
        if (magnitude >= CLIP_LEVEL) this.clipped = true;
        at = (at + TAPS - 1) % TAPS;
        history[at] = x;
        for (const phase of truePeakTaps) {
          let sum = 0;
          for (let k = 0; k < TAPS; k++) sum += phase[k] * history[(at + k) % TAPS];
          const interpolated = Math.abs(sum);
          if (interpolated > this.truePeak) this.truePeak = interpolated;
        }
      }
      if (c === this.history.length - 1) this.at = at;
    }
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

const ABSOLUTE_GATE = -70;
const RELATIVE_GATE = -10;

const loudnessOf = (meanSquare: number) => (meanSquare > 0 ? -0.691 + 10 * Math.log10(meanSquare) : -Infinity);

export class LoudnessMeter {
  private readonly stages: [Biquad, Biquad];
  // Per channel: the two stages' state (x1, x2, y1, y2 each).
  private readonly state: Float64Array[];
  private readonly blockFrames: number;
  private blockEnergy = 0;
  private blockFilled = 0;
  // Channel-summed energy of each finished 100 ms block, newest last.
  private readonly blocks: number[] = [];
  // Mean squares of every 400 ms gating block so far (75 % overlap).
  private readonly gatingBlocks: number[] = [];

  constructor(rate: number, channels: number) {
    this.stages = kWeighting(rate);
    this.state = Array.from({ length: channels }, () => new Float64Array(8));
    this.blockFrames = Math.round(rate / 10);
  }

  push(channels: readonly Float32Array[], frames: number): void {
    for (let i = 0; i < frames; i++) {
      let energy = 0;
      for (let c = 0; c < this.state.length; c++) {
        let x = channels[c][i];
        const s = this.state[c];
        for (let stage = 0; stage < 2; stage++) {
          const f = this.stages[stage];
          const o = stage * 4;
          const y = f.b0 * x + f.b1 * s[o] + f.b2 * s[o + 1] - f.a1 * s[o + 2] - f.a2 * s[o + 3];
          s[o + 1] = s[o];
          s[o] = x;
          s[o + 3] = s[o + 2];
          s[o + 2] = y;
          x = y;
        }
        // Left, right and centre weigh 1; surround channels are not metered apart.
        energy += x * x;
      }
      this.blockEnergy += energy;
      if (++this.blockFilled === this.blockFrames) {
        this.blocks.push(this.blockEnergy / this.blockFrames);
        if (this.blocks.length > 30) this.blocks.shift();
        if (this.blocks.length >= 4) this.gatingBlocks.push(this.meanOfLast(4));
        this.blockEnergy = 0;
        this.blockFilled = 0;
      }
    }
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
// the listener last cleared it, and loudness in LUFS (null until enough has
// been heard).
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

// The meters of the output as heard, fed by the audio thread every quantum.
export class OutputMeters {
  private peaks: PeakMeter | null = null;
  private loudness: LoudnessMeter | null = null;
  private sinceReport = 0;
  private cleared = 0;

  constructor(
    private readonly rate: number,
    private readonly report: (reading: MeterReading) => void,
  ) {}

  push(channels: readonly Float32Array[]): void {
    const frames = channels[0]?.length ?? 0;
    if (frames === 0) return;
    this.peaks ??= new PeakMeter(channels.length);
    this.loudness ??= new LoudnessMeter(this.rate, channels.length);
    this.peaks.push(channels, frames);
    this.loudness.push(channels, frames);
    this.sinceReport += frames;
    if (this.sinceReport < this.rate / 10) return;
    this.sinceReport = 0;
    const { samplePeak, truePeak, clipped } = this.peaks;
    this.report({ samplePeak, truePeak, clipped, momentary: this.loudness.momentary(), shortTerm: this.loudness.shortTerm(), cleared: this.cleared });
    this.peaks.resetPeaks();
  }

  clearClip(seq: number): void {
    this.cleared = seq;
    if (this.peaks) this.peaks.clipped = false;
  }
}
