import { describe, expect, it } from "vitest";
import { computeLaneViews } from "./laneViews";

// An independent O(n²) DFT of one windowed frame, the scale and clamp applied
// the same way, to cross-check the FFT path.
function naiveColumn(frame: Float64Array): number[] {
  const n = frame.length;
  const out: number[] = [];
  for (let b = 0; b < n / 2; b++) {
    let re = 0;
    let im = 0;
    for (let t = 0; t < n; t++) {
      const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * t) / (n - 1));
      re += frame[t] * w * Math.cos((-2 * Math.PI * b * t) / n);
      im += frame[t] * w * Math.sin((-2 * Math.PI * b * t) / n);
    }
    const level = 20 * Math.log10(Math.hypot(re, im) / (n / 2) + 1e-9);
    out.push(Math.min(1, Math.max(0, (level + 100) / 100)));
  }
  return out;
}

describe("computeLaneViews columns", () => {
  it.each([
    ["an empty channel", [], { min: 0, max: 0, rms: 0 }],
    ["one sample", [-0.5], { min: -0.5, max: -0.5, rms: 0.5 }],
  ])("gives 1000 equal columns for %s", (_name, samples, column) => {
    const views = computeLaneViews(new Float32Array(samples));
    expect(views.peaks.min.length).toBe(1000);
    expect(new Set(views.peaks.min)).toEqual(new Set([column.min]));
    expect(new Set(views.peaks.max)).toEqual(new Set([column.max]));
    expect(new Set(views.loudness)).toEqual(new Set([column.rms]));
  });

  it("repeats samples across columns when the channel is shorter than 1000", () => {
    const channel = new Float32Array([0.25, -0.5, 1, -1]);
    const views = computeLaneViews(channel);
    // Column i covers sample floor(i * 4 / 1000): 250 columns per sample.
    expect([0, 249, 250, 499, 500, 750, 999].map((i) => views.peaks.max[i])).toEqual([
      0.25, 0.25, -0.5, -0.5, 1, -1, -1,
    ]);
  });

  it("takes the extremes and the RMS of each column's range", () => {
    const channel = new Float32Array(2000);
    channel.set([0.5, -0.25], 0);
    channel.set([0.75, 0.75], 1998);
    const views = computeLaneViews(channel);
    expect([views.peaks.min[0], views.peaks.max[0], views.loudness[0]]).toEqual([
      -0.25,
      0.5,
      Math.fround(Math.sqrt((0.25 + 0.0625) / 2)),
    ]);
    expect([views.peaks.min[999], views.peaks.max[999], views.loudness[999]]).toEqual([0.75, 0.75, 0.75]);
    expect([views.peaks.min[500], views.peaks.max[500], views.loudness[500]]).toEqual([0, 0, 0]);
  });
});

describe("computeLaneViews spectral", () => {
  it.each([
    ["an empty channel", 0],
    ["digital silence", 4096],
  ])("maps %s to 0 in every bin", (_name, length) => {
    const { spectral } = computeLaneViews(new Float32Array(length));
    expect([spectral.columns, spectral.bins, spectral.data.length]).toEqual([512, 256, 512 * 256]);
    expect(spectral.data.every((v) => v === 0)).toBe(true);
  });

  it("repeats one zero-padded frame in every column when the lane is shorter than 512", () => {
    const channel = new Float32Array(300).map((_, i) => Math.sin(i / 7));
    const { data } = computeLaneViews(channel).spectral;
    const first = Array.from(data.subarray(0, 256));
    expect(Array.from(data.subarray(511 * 256, 512 * 256))).toEqual(first);
    const padded = new Float64Array(512);
    padded.set(channel);
    naiveColumn(padded).forEach((v, b) => expect(first[b]).toBeCloseTo(v, 5));
  });

  it.each([16, 100])("places a full-scale sine of bin %i in its bin at -6 dB", (bin) => {
    const channel = new Float32Array(512 * 8).map((_, t) => Math.sin((2 * Math.PI * bin * t) / 512));
    const { data } = computeLaneViews(channel).spectral;
    const column = Array.from(data.subarray(0, 256));
    expect(column.indexOf(Math.max(...column))).toBe(bin);
    // Hann's coherent gain 0.5 halves the amplitude: 20·log10(0.5) ≈ -6.02 dB.
    expect(column[bin]).toBeCloseTo(0.9398, 3);
    const frame = new Float64Array(channel.subarray(0, 512));
    naiveColumn(frame).forEach((v, b) => expect(column[b]).toBeCloseTo(v, 5));
  });
});
