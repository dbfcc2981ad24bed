import { describe, expect, it } from "vitest";
import { defaultWeights, integratedFigure, PageLoudness, programFigures } from "./integratedLoudness";
import { PAGE_FRAMES, type PageFormat, type SampleFormat } from "../core/pcmFormat";

const dbfs = (db: number) => Math.pow(10, db / 20);

// Interleaved 1 kHz sine stretches (dBFS, seconds) on the given channels,
// stored as a lane's pages would be: s16, s32 at 24 bits, or f32.
function lane(parts: [number, number][], { rate = 48000, format = "s16" as SampleFormat, channels = 2, on = [0, 1] } = {}) {
  const bits = format === "s16" ? 16 : format === "s32" ? 24 : 32;
  const frames = parts.reduce((sum, [, seconds]) => sum + Math.round(seconds * rate), 0);
  const samples = format === "s16" ? new Int16Array(frames * channels) : format === "s32" ? new Int32Array(frames * channels) : new Float32Array(frames * channels);
  const top = format === "f32" ? 1 : 2 ** (bits - 1) - 1;
  let i = 0;
  for (const [db, seconds] of parts) {
    const amplitude = dbfs(db);
    for (let n = 0; n < Math.round(seconds * rate); n++, i++) {
      const value = amplitude * Math.sin((2 * Math.PI * 1000 * i) / rate) * top;
      for (const c of on) samples[i * channels + c] = format === "f32" ? value : Math.round(value);
    }
  }
  const format_: PageFormat = { format, bits, channels, rate, sourceRate: rate, laneFrames: frames };
  return { samples, format: format_ };
}

// The lane pushed page by page, as the background pass reads it.
function measure({ samples, format }: ReturnType<typeof lane>): number | null {
  const meter = new PageLoudness(format);
  for (let start = 0; start < format.laneFrames; start += PAGE_FRAMES) {
    const frames = Math.min(PAGE_FRAMES, format.laneFrames - start);
    const page = samples.slice(start * format.channels, (start + frames) * format.channels);
    meter.push(page.buffer as ArrayBuffer, frames);
  }
  return meter.integrated();
}

describe("integrated loudness from a lane's pages", () => {
  // EBU Tech 3341's stereo 1 kHz cases: each reads its figure ±0.1 LU.
  it.each([
    ["case 1: -23 dBFS, 20 s", [[-23, 20]], -23],
    ["case 2: -33 dBFS, 20 s", [[-33, 20]], -33],
    ["case 3: -36, -23, -36 dBFS for 10, 60, 10 s", [[-36, 10], [-23, 60], [-36, 10]], -23],
    ["case 4: -72, -36, -23, -36, -72 dBFS for 10, 10, 60, 10, 10 s", [[-72, 10], [-36, 10], [-23, 60], [-36, 10], [-72, 10]], -23],
    ["case 5: -26, -20, -26 dBFS for 20, 20.1, 20 s", [[-26, 20], [-20, 20.1], [-26, 20]], -23],
  ] as [string, [number, number][], number][])("%s", (_name, parts, expected) => {
    expect(Math.abs(measure(lane(parts))! - expected)).toBeLessThanOrEqual(0.1);
  });

  it.each([
    ["24-bit integers at 44.1 kHz", { rate: 44100, format: "s32" as SampleFormat }],
    ["floats at 96 kHz", { rate: 96000, format: "f32" as SampleFormat }],
  ])("K-weights at the lane's own rate: case 1 as %s", (_name, options) => {
    expect(Math.abs(measure(lane([[-23, 20]], options))! - -23)).toBeLessThanOrEqual(0.1);
  });

  it("measures a mono lane as dual mono, as both speakers play it: case 1 on one channel", () => {
    expect(Math.abs(measure(lane([[-23, 20]], { channels: 1, on: [0] }))! - -23)).toBeLessThanOrEqual(0.1);
  });

  it("gives no reading for silence or a lane shorter than one 400 ms block", () => {
    expect(measure(lane([[-200, 5]]))).toBeNull();
    expect(measure(lane([[-23, 0.3]]))).toBeNull();
  });

  it("weighs a 5.1 lane's channels: no low-frequency channel, surrounds at 1.41", () => {
    const sixChannels = (on: number[]) => measure(lane([[-23, 5]], { channels: 6, on }));
    const left = sixChannels([0]);
    expect(sixChannels([3])).toBeNull();
    expect(sixChannels([4])! - left!).toBeCloseTo(10 * Math.log10(1.41), 2);
    expect(defaultWeights(2)).toEqual([1, 1]);
    expect(defaultWeights(1)).toEqual([2]);
    expect(defaultWeights(10)).toEqual(Array(10).fill(1));
  });
});

describe("the figure a lane shows", () => {
  const open = { enabled: true, candidates: { A: { gain_db: -3, measured_lufs: -11.5 }, B: { gain_db: 0, measured_lufs: null } } };
  const blind = { enabled: true, candidates: { A: { gain_db: -3 }, B: { gain_db: 0 } } };
  it.each([
    ["the program's, with the match on", programFigures(open, undefined), "A", -20, { lufs: -11.5, source: "program" }],
    ["the program's no-reading", programFigures(open, undefined), "B", -20, { lufs: null, source: "program" }],
    ["the page's, with the match off", programFigures({ enabled: false }, undefined), "A", -20.25, { lufs: -20.25, source: "page" }],
    ["the page's, when a blind session's document has gains only", programFigures(blind, undefined), "A", -20, { lufs: -20, source: "page" }],
    ["the reveal's, after a blind conclusion", programFigures(blind, [{ label: "A", measured_lufs: -14 }]), "A", -20, { lufs: -14, source: "program" }],
    ["the page's no-reading", programFigures(undefined, undefined), "SRC", null, { lufs: null, source: "page" }],
    ["nothing while the page is still measuring", programFigures(undefined, undefined), "A", undefined, undefined],
  ] as const)("%s", (_name, figures, label, measured, expected) => {
    expect(integratedFigure(figures, label, measured)).toEqual(expected);
  });
});
