import { describe, expect, it } from "vitest";
import { blocksAtGain, samplesAtGain, spectrogramAtGain, viewsAtGain } from "./pictureGain";
import type { SpectrogramReply } from "./analysisJobs";

const f32 = (...values: number[]) => Float32Array.from(values);
// 9.5 dB down, as a loudness match attenuates the louder of two files.
const DOWN = 10 ** (-9.5 / 20);

describe("viewsAtGain", () => {
  it.each([
    ["unity keeps the very object", 1],
    ["9.5 dB down", DOWN],
    ["silenced", 0],
  ])("%s", (_name, gain) => {
    const views = { peaks: { min: f32(-0.5, -1, 0), max: f32(0.5, 1, 0) }, loudness: f32(0.25, 0.7, 0) };
    const out = viewsAtGain(views, gain);
    if (gain === 1) expect(out).toBe(views);
    expect(Array.from(out.peaks.min)).toEqual(Array.from(f32(-0.5 * gain, -1 * gain, 0)));
    expect(Array.from(out.peaks.max)).toEqual(Array.from(f32(0.5 * gain, 1 * gain, 0)));
    expect(Array.from(out.loudness)).toEqual(Array.from(f32(0.25 * gain, 0.7 * gain, 0)));
    // The store keeps the worker's arrays: they are never changed.
    expect(Array.from(views.peaks.max)).toEqual([0.5, 1, 0]);
  });
});

describe("blocksAtGain", () => {
  it("scales extremes by the gain and energies by its square, so RMS scales by the gain", () => {
    const run = { from: 7, min: f32(-0.5), max: f32(0.75), squares: f32(64) };
    const out = blocksAtGain(run, 0.5);
    expect(out).toEqual({ from: 7, min: f32(-0.25), max: f32(0.375), squares: f32(16) });
    expect(blocksAtGain(run, 1)).toBe(run);
  });
});

describe("samplesAtGain", () => {
  it("copies when it scales", () => {
    const data = f32(0.5, -0.25);
    expect(Array.from(samplesAtGain(data, 0.5))).toEqual([0.25, -0.125]);
    expect(Array.from(data)).toEqual([0.5, -0.25]);
    expect(samplesAtGain(data, 1)).toBe(data);
  });
});

describe("spectrogramAtGain", () => {
  it("lowers every level by the gain in dB and keeps the grid", () => {
    const reply: SpectrogramReply = { id: 3, key: "A:10:16:log", from: 0, to: 4096, columns: 1, rows: 2, scale: "log", frameSize: 4096, data: f32(-20, -130) };
    const out = spectrogramAtGain(reply, 0.1);
    expect({ ...out, data: Array.from(out.data) }).toEqual({ ...reply, data: [-40, -150] });
    expect(spectrogramAtGain(reply, 1)).toBe(reply);
  });
});
