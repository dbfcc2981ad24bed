import { describe, expect, it } from "vitest";
import { LoudnessMeter, PeakMeter, toDb, truePeakTaps } from "./meters";

const RATE = 48000;

// A sine of `amplitude` (linear) on every channel, `seconds` long.
function sine(frequency: number, amplitude: number, seconds: number, channels = 2, phase = 0): Float32Array[] {
  const frames = Math.round(seconds * RATE);
  const one = Float32Array.from({ length: frames }, (_, i) => amplitude * Math.sin((2 * Math.PI * frequency * i) / RATE + phase));
  return Array.from({ length: channels }, () => one);
}

function peaks(signal: Float32Array[]) {
  const meter = new PeakMeter(signal.length);
  meter.push(signal, signal[0].length);
  return meter;
}

describe("true-peak filter", () => {
  it("has the four phases of twelve taps and passes DC at about unity", () => {
    expect(truePeakTaps.map((phase) => phase.length)).toEqual([12, 12, 12, 12]);
    // Each phase's gain at DC: the filter passes low frequencies about unchanged.
    for (const phase of truePeakTaps) expect(phase.reduce((sum, tap) => sum + tap, 0)).toBeCloseTo(1, 1);
    // The last two phases are the first two reversed, which the meter relies on.
    expect(truePeakTaps[3]).toEqual([...truePeakTaps[0]].reverse());
    expect(truePeakTaps[2]).toEqual([...truePeakTaps[1]].reverse());
  });

  it("finds the largest interpolated point of a signal whose level keeps changing, in any block sizes", () => {
    // Bursts of noise between 0.01 and 1 with silences: the meter skips the
    // filter where no point can beat its peak so far, and must lose nothing.
    let seed = 5;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const signal = new Float32Array(20000);
    for (let start = 0; start < signal.length; start += 1000) {
      const level = start % 3000 === 2000 ? 0 : 0.01 + random();
      for (let i = start; i < start + 1000; i++) signal[i] = level * (random() * 2 - 1);
    }
    // Each output point directly: phase p after sample n is Σ taps[p][k]·x[n−k];
    // the samples themselves count too.
    let expected = 0;
    for (let n = 0; n < signal.length; n++) {
      expected = Math.max(expected, Math.abs(signal[n]));
      for (const phase of truePeakTaps) {
        let sum = 0;
        for (let k = 0; k < 12 && k <= n; k++) sum += phase[k] * signal[n - k];
        expected = Math.max(expected, Math.abs(sum));
      }
    }
    const meter = new PeakMeter(1);
    for (let at = 0, size = 1; at < signal.length; at += size, size = (size * 7) % 300 + 1) {
      const block = signal.subarray(at, Math.min(signal.length, at + size));
      meter.push([block], block.length);
    }
    expect(meter.truePeak).toBeCloseTo(expected, 12);
  });
});

// An independent 4× oversampler: each point between samples is the sum
// of the samples under a Kaiser-windowed sinc 64 samples either side,
// which passes up to 20 kHz at 48 kHz within 0.001 dB. Its largest
// magnitude (the samples included, at phase 0) is the signal's true peak
// to well within the BS.1770 filter's own error.
function oversampledPeak(signal: Float32Array): number {
  const HALF = 64;
  const BETA = 8;
  const bessel = (x: number) => {
    let sum = 1;
    let term = 1;
    for (let k = 1; k < 40; k++) {
      term *= (x / (2 * k)) ** 2;
      sum += term;
    }
    return sum;
  };
  const kaiser = (t: number) => (Math.abs(t) >= HALF ? 0 : bessel(BETA * Math.sqrt(1 - (t / HALF) ** 2)) / bessel(BETA));
  const sinc = (t: number) => Math.sin(Math.PI * t) / (Math.PI * t);
  // kernel[phase][j]: the weight of sample n + j − HALF + 1 at n + phase / 4.
  const kernel = [1, 2, 3].map((phase) =>
    Float64Array.from({ length: 2 * HALF }, (_, j) => {
      const t = phase / 4 - (j - HALF + 1);
      return sinc(t) * kaiser(t);
    }),
  );
  let peak = 0;
  for (let n = 0; n < signal.length; n++) {
    peak = Math.max(peak, Math.abs(signal[n]));
    for (const weights of kernel) {
      let sum = 0;
      for (let j = 0; j < 2 * HALF; j++) sum += (signal[n + j - HALF + 1] ?? 0) * weights[j];
      peak = Math.max(peak, Math.abs(sum));
    }
  }
  return peak;
}

// Faded in and out over 10 ms: a signal that starts or ends abruptly is a
// step, which each oversampler rings on by its own length.
function faded(signal: Float32Array): Float32Array {
  const edge = 480;
  return signal.map((x, i) => x * Math.sin((Math.PI / 2) * Math.min(1, i / edge, (signal.length - 1 - i) / edge)) ** 2);
}

// Random sines (frequency, phase and amplitude drawn from `seed`) below
// `top` Hz, faded in and out, scaled so the samples peak at `samplePeak`.
function randomProgramme(seed: number, top: number, samplePeak: number): Float32Array {
  let state = seed;
  const random = () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
  const partials = Array.from({ length: 24 }, () => ({ frequency: 20 + random() * (top - 20), phase: random() * 2 * Math.PI, amplitude: random() }));
  const raw = Float64Array.from({ length: 4800 }, (_, i) =>
    partials.reduce((sum, { frequency, phase, amplitude }) => sum + amplitude * Math.sin((2 * Math.PI * frequency * i) / RATE + phase), 0),
  );
  const shaped = faded(Float32Array.from(raw));
  const largest = shaped.reduce((most, x) => Math.max(most, Math.abs(x)), 0);
  return shaped.map((x) => (x / largest) * samplePeak);
}

describe("true peak against an independent 4× oversampler", () => {
  it("agrees with the reference oversampler on the signals it is known for", () => {
    // fs/4 at 45°: the crest between the samples is √2 above them.
    const crest = faded(sine(RATE / 4, 1, 0.1, 1, Math.PI / 4)[0]);
    expect(toDb(oversampledPeak(crest))).toBeCloseTo(0, 2);
    expect(toDb(oversampledPeak(crest.map((x) => x * Math.SQRT2)))).toBeCloseTo(3.01, 2);
  });

  it.each([
    // seed, highest frequency (Hz), sample peak, largest difference (dB):
    // the 48-tap filter reads within 0.06 dB below 15 kHz here and 0.13 dB
    // up to 20 kHz, where its response starts to fall away.
    [1, 8000, 0.9, 0.1],
    [2, 15000, 0.9, 0.1],
    [3, 15000, 1, 0.1],
    [4, 20000, 0.5, 0.25],
    [5, 20000, 1, 0.25],
  ])("reads random sines (seed %i) below %i Hz as the reference does", (seed, top, samplePeak, tolerance) => {
    const signal = randomProgramme(seed, top, samplePeak);
    const reference = toDb(oversampledPeak(signal));
    const meter = peaks([signal]);
    expect(Math.abs(toDb(meter.truePeak) - reference)).toBeLessThanOrEqual(tolerance);
    expect(meter.truePeak).toBeGreaterThanOrEqual(meter.samplePeak);
  });
});

describe("peak meter", () => {
  it.each([
    // name, signal, sample peak dBFS, true peak dBTP, tolerance of the true peak
    ["a full-scale 997 Hz sine", sine(997, 1, 1), 0, 0, 0.1],
    // fs/4 at 45°: every sample sits at ±0.707 of the sine's crest, which the
    // oversampling finds between them: +3.01 dB over the sample peak.
    ["an fs/4 sine at 45° with samples at full scale", sine(RATE / 4, Math.SQRT2, 0.1, 2, Math.PI / 4), 0, 3.01, 0.1],
    // The same with its crest at full scale: the samples read -3.01 dBFS.
    ["a full-scale fs/4 sine at 45°", sine(RATE / 4, 1, 0.1, 2, Math.PI / 4), -3.01, 0, 0.1],
    // After a second of silence (which the filter skips) the burst still reads.
    ["silence, then the fs/4 sine at 45°", [Float32Array.from([...new Float32Array(RATE), ...sine(RATE / 4, 1, 0.1, 1, Math.PI / 4)[0]])], -3.01, 0, 0.1],
    ["a -20 dBFS 1 kHz sine", sine(1000, 0.1, 1), -20, -20, 0.1],
  ])("reads %s", (_name, signal, sampleDb, trueDb, tolerance) => {
    const meter = peaks(signal);
    expect(toDb(meter.samplePeak)).toBeCloseTo(sampleDb, 2);
    expect(Math.abs(toDb(meter.truePeak) - trueDb)).toBeLessThanOrEqual(tolerance);
  });

  it.each([1, -1, 32767 / 32768])("reads a lone sample of %f after silence at its own level, not the filter's largest tap", (value) => {
    // Interpolated alone it reads 0.972 of it (-0.25 dB): the largest tap.
    const impulse = new Float32Array(4800);
    impulse[2400] = value;
    const meter = peaks([impulse, new Float32Array(4800)]);
    expect(meter.samplePeak).toBe(Math.abs(value));
    expect(meter.truePeak).toBe(Math.abs(value));
    expect(toDb(meter.truePeak)).toBeGreaterThanOrEqual(toDb(meter.samplePeak));
  });

  it.each([1, -1])("reads DC at %i × full scale, once steady, as 0.0 dBTP", (level) => {
    // Its onset from silence is a step, on which any band-limited
    // interpolation overshoots (+0.95 dB here): the reading after it counts.
    const meter = new PeakMeter(1);
    const dc = new Float32Array(4800).fill(level);
    meter.push([dc], dc.length);
    meter.resetPeaks();
    meter.push([dc], dc.length);
    expect(meter.samplePeak).toBe(1);
    // One phase passes DC at +0.014 dB, another at -0.24 dB: the larger,
    // and never below the sample peak.
    expect(toDb(meter.truePeak)).toBeGreaterThanOrEqual(0);
    expect(toDb(meter.truePeak).toFixed(1)).toBe("0.0");
  });

  it("judges clipping on the samples before the gain when given them", () => {
    // A full-scale sine heard 9.5 dB down: the file clips, the heard samples do not.
    const [file] = sine(RATE / 4, Math.SQRT2, 0.01, 1, Math.PI / 4);
    const heard = file.map((x) => x * Math.pow(10, -9.5 / 20));
    const judged = new PeakMeter(1);
    judged.push([heard], heard.length, [file]);
    expect(judged.clipped).toBe(true);
    expect(toDb(judged.samplePeak)).toBeCloseTo(-9.5, 4);
    const alone = new PeakMeter(1);
    alone.push([heard], heard.length);
    expect(alone.clipped).toBe(false);
  });

  it("latches the clip indicator until cleared, and restarts its peaks", () => {
    const meter = peaks(sine(RATE / 4, Math.SQRT2, 0.01, 1, Math.PI / 4));
    expect(meter.clipped).toBe(true);
    meter.resetPeaks();
    meter.push(sine(1000, 0.5, 0.01, 1), 480);
    expect(meter.clipped).toBe(true);
    expect(meter.samplePeak).toBeLessThanOrEqual(0.5);
    const quiet = peaks(sine(1000, 0.5, 0.1));
    expect(quiet.clipped).toBe(false);
  });
});

describe("loudness meter (EBU Tech 3341 cases)", () => {
  function measured(signal: Float32Array[]) {
    const meter = new LoudnessMeter(RATE, signal.length);
    meter.push(signal, signal[0].length);
    return meter;
  }
  const dbfs = (db: number) => Math.pow(10, db / 20);

  it.each([
    ["case 1: stereo 1 kHz at -23 dBFS, 20 s", sine(1000, dbfs(-23), 20), -23],
    ["case 2: stereo 1 kHz at -33 dBFS, 20 s", sine(1000, dbfs(-33), 20), -33],
  ])("%s reads as expected in M, S and I", (_name, signal, expected) => {
    const meter = measured(signal);
    expect(Math.abs(meter.momentary()! - expected)).toBeLessThanOrEqual(0.1);
    expect(Math.abs(meter.shortTerm()! - expected)).toBeLessThanOrEqual(0.1);
    expect(Math.abs(meter.integrated()! - expected)).toBeLessThanOrEqual(0.1);
  });

  it("case 3: -36, -23, -36 dBFS for 10, 60, 10 s integrates to -23 LUFS", () => {
    const parts = [sine(1000, dbfs(-36), 10), sine(1000, dbfs(-23), 60), sine(1000, dbfs(-36), 10)];
    const meter = new LoudnessMeter(RATE, 2);
    for (const part of parts) meter.push(part, part[0].length);
    expect(Math.abs(meter.integrated()! - -23)).toBeLessThanOrEqual(0.1);
  });

  it("case 5: -26, -20, -26 dBFS for 20, 20.1, 20 s integrates to -23 LUFS", () => {
    const parts = [sine(1000, dbfs(-26), 20), sine(1000, dbfs(-20), 20.1), sine(1000, dbfs(-26), 20)];
    const meter = new LoudnessMeter(RATE, 2);
    for (const part of parts) meter.push(part, part[0].length);
    expect(Math.abs(meter.integrated()! - -23)).toBeLessThanOrEqual(0.1);
  });

  it("weighs each channel's energy: a channel of weight 1.41 reads 1.49 dB louder", () => {
    const [left] = sine(1000, 0.1, 1, 1);
    const silent = new Float32Array(left.length);
    const read = (weights: number[]) => {
      const meter = new LoudnessMeter(RATE, 2, weights);
      meter.push([silent, left], left.length);
      return meter.momentary()!;
    };
    expect(read([1, 1.41]) - read([1, 1])).toBeCloseTo(10 * Math.log10(1.41), 6);
    expect(read([1, 0])).toBe(-Infinity);
  });

  it("gives no reading before 400 ms nor for silence", () => {
    expect(measured(sine(1000, 0.5, 0.3)).momentary()).toBeNull();
    const silent = measured([new Float32Array(RATE), new Float32Array(RATE)]);
    expect(silent.integrated()).toBeNull();
  });

  it("reads a full-scale 997 Hz sine on both channels near 0 LUFS", () => {
    expect(Math.abs(measured(sine(997, 1, 1)).momentary()!)).toBeLessThanOrEqual(0.2);
  });
});
