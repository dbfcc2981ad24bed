import { describe, expect, it } from "vitest";
import { fftPlan } from "./fft";
import { addGridFrames, bandGrid, bandLevels, bandPowers, differenceCurve, SPECTRUM_FRAME, WelchSum } from "./spectrum";

const RATE = 48000;

function random(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function sine(frames: number, hz: number, amplitude: number): Float32Array {
  return Float32Array.from({ length: frames }, (_, n) => amplitude * Math.sin((2 * Math.PI * hz * n) / RATE));
}

function white(frames: number, seed: number): Float32Array {
  const next = random(seed);
  return Float32Array.from({ length: frames }, () => 0.5 * (next() * 2 - 1));
}

// Noise whose power falls as 1/f: random phases, magnitudes 1/√k, one inverse transform.
function pink(frames: number, seed: number): Float32Array {
  const next = random(seed);
  const re = new Float64Array(frames);
  const im = new Float64Array(frames);
  for (let k = 1; k < frames / 2; k++) {
    const phase = 2 * Math.PI * next();
    re[k] = Math.cos(phase) / Math.sqrt(k);
    im[k] = -Math.sin(phase) / Math.sqrt(k);
    re[frames - k] = re[k];
    im[frames - k] = -im[k];
  }
  fftPlan(frames).transform(re, im);
  const peak = re.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  return Float32Array.from(re, (v) => (0.5 * v) / peak);
}

function levels(channels: Float32Array[]) {
  const grid = bandGrid(RATE, SPECTRUM_FRAME);
  const sum = new WelchSum(SPECTRUM_FRAME);
  addGridFrames(sum, channels, 0, 0, channels[0].length);
  return { grid, levels: bandLevels(bandPowers(sum.power, grid), sum.frames), frames: sum.frames };
}

// Least-squares slope of level against octaves, over 100 Hz to 10 kHz.
function slopePerOctave(grid: { centres: Float64Array }, values: Float32Array): number {
  const points = [...grid.centres].map((hz, j) => [Math.log2(hz), values[j]]).filter(([octave]) => octave >= Math.log2(100) && octave <= Math.log2(10000));
  const mx = points.reduce((s, [x]) => s + x, 0) / points.length;
  const my = points.reduce((s, [, y]) => s + y, 0) / points.length;
  const sxy = points.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0);
  const sxx = points.reduce((s, [x]) => s + (x - mx) * (x - mx), 0);
  return sxy / sxx;
}

describe("long-term average spectrum", () => {
  it.each([
    { name: "half-scale sine at bin 171", bin: 171, amplitude: 0.5 },
    { name: "full-scale sine at bin 1024", bin: 1024, amplitude: 1 },
    { name: "sine at -60 dBFS, bin 2731", bin: 2731, amplitude: 0.001 },
  ])("$name reads its frequency and level in dBFS", ({ bin, amplitude }) => {
    const hz = (bin * RATE) / SPECTRUM_FRAME;
    const { grid, levels: shown } = levels([sine(2 * RATE, hz, amplitude), sine(2 * RATE, hz, amplitude)]);
    // Every band holding the sine's main lobe whole reads its level: those
    // centred within 1/12 octave of it, less the lobe's width.
    const nearest = [...grid.centres].reduce((best, centre, j) => (Math.abs(Math.log2(centre / hz)) < Math.abs(Math.log2(grid.centres[best] / hz)) ? j : best), 0);
    expect(shown[nearest]).toBeCloseTo(20 * Math.log10(amplitude), 1);
    const loudest = shown.indexOf(Math.max(...shown));
    expect(Math.abs(Math.log2(grid.centres[loudest] / hz))).toBeLessThanOrEqual(1 / 12);
    // A band an octave away holds only the window's far sidelobes.
    const away = [...grid.centres].findIndex((centre) => centre >= 2 * hz);
    if (away >= 0) expect(shown[away]).toBeLessThan(20 * Math.log10(amplitude) - 60);
  });

  it.each([
    { name: "white noise rises 3 dB per octave", signal: () => white(8 * RATE, 7), slope: 3.01 },
    { name: "pink noise is flat", signal: () => pink(1 << 19, 9), slope: 0 },
  ])("$name", ({ signal, slope }) => {
    const { grid, levels: shown } = levels([signal()]);
    expect(slopePerOctave(grid, shown)).toBeCloseTo(slope, 0);
    expect(Math.abs(slopePerOctave(grid, shown) - slope)).toBeLessThan(0.25);
  });

  it("a copy 6 dB down differs by a flat -6 dB", () => {
    const a = [white(4 * RATE, 3), pink(1 << 18, 4)];
    const b = a.map((channel) => channel.map((v) => v * Math.pow(10, -6 / 20)));
    const difference = differenceCurve(levels(a).levels, levels(b).levels);
    for (const value of difference) expect(value).toBeCloseTo(-6, 4);
  });

  it("digital silence has no level, and the difference against it none either", () => {
    const { levels: silent } = levels([new Float32Array(RATE)]);
    expect(silent.every((value) => value === -Infinity)).toBe(true);
    const { levels: loud } = levels([white(RATE, 1)]);
    expect(differenceCurve(loud, silent).every(Number.isNaN)).toBe(true);
  });

  it("the bands run from 20 Hz to Nyquist, 24 to the octave", () => {
    const grid = bandGrid(RATE, SPECTRUM_FRAME);
    expect(grid.centres[0]).toBe(20);
    expect(grid.centres[grid.centres.length - 1]).toBeLessThanOrEqual(RATE / 2);
    expect(grid.centres.length).toBe(Math.floor(24 * Math.log2(RATE / 2 / 20)) + 1);
  });

  it("frames sit on the lane's grid, so a stretch's sum is the sum of its parts", () => {
    const channel = white(3 * RATE, 5);
    const whole = new WelchSum(SPECTRUM_FRAME);
    addGridFrames(whole, [channel], 0, 0, channel.length);
    const parts = new WelchSum(SPECTRUM_FRAME);
    const split = 16 * 4096;
    // The first part holds the frames that start before the split, the second part the rest.
    addGridFrames(parts, [channel.subarray(0, split + SPECTRUM_FRAME)], 0, 0, split + SPECTRUM_FRAME - 4096);
    addGridFrames(parts, [channel.subarray(split)], split, split, channel.length);
    expect(parts.frames).toBe(whole.frames);
    for (let k = 0; k < whole.power.length; k += 97) expect(parts.power[k]).toBeCloseTo(whole.power[k], 12);
  });
});
