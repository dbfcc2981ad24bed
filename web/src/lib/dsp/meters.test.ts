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
    // Each output point directly: phase p after sample n is Σ taps[p][k]·x[n−k].
    let expected = 0;
    for (let n = 0; n < signal.length; n++) {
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

  it("reads a lone full-scale sample after silence at the filter's largest tap", () => {
    const impulse = new Float32Array(4800);
    impulse[2400] = 1;
    const meter = peaks([impulse, new Float32Array(4800)]);
    expect(meter.samplePeak).toBe(1);
    expect(meter.truePeak).toBeCloseTo(0.97216796875, 12);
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
