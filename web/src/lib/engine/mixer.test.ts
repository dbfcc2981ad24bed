import { describe, expect, it } from "vitest";
import { FakeAudioContext, type FakeLane } from "../../../test/fakeAudioContext";
import { QUANTUM } from "./mixer";
import { downmixMatrix } from "../dsp/downmix";

// One quantum is 128 frames; at 12,800 Hz it lasts exactly 10 ms.
const RATE = 12800;

function noise(frames: number, channels: number, bits: number, seed: number): Int32Array {
  const out = new Int32Array(frames * channels);
  let state = seed;
  const top = 2 ** (bits - 1);
  for (let i = 0; i < out.length; i++) {
    state = (state * 1103515245 + 12345) % 2147483648;
    out[i] = Math.floor((state / 2147483648) * 2 * top) - top;
  }
  return out;
}

// The lanes fed in pages, lane 0 heard, playing from frame 0.
function playing(lanes: FakeLane[], pageFrames: number, fade: number, frames: number): FakeAudioContext {
  const ctx = new FakeAudioContext(RATE);
  ctx.feed(lanes, pageFrames, fade);
  ctx.send({ type: "voice", terms: [{ lane: 0, gain: 1 }], at: 0, shape: "power" });
  ctx.send({ type: "end", frames });
  ctx.send({ type: "play", seq: 1, from: 0 });
  return ctx;
}

describe("Mixer fidelity", () => {
  it.each([
    { name: "16-bit stereo", bits: 16, channels: 2, kind: Int16Array },
    { name: "24-bit stereo", bits: 24, channels: 2, kind: Int32Array },
    { name: "8-bit stereo", bits: 8, channels: 2, kind: Int16Array },
    { name: "16-bit mono", bits: 16, channels: 1, kind: Int16Array },
  ])("plays a $name lane at unity as its samples over 2^(bits-1), across pages", ({ bits, channels, kind }) => {
    const frames = 3000;
    const samples = kind.from(noise(frames, channels, bits, 7));
    // Full scale both ways, where an asymmetric scale would show.
    samples[0] = -(2 ** (bits - 1));
    samples[channels] = 2 ** (bits - 1) - 1;
    const ctx = playing([{ lane: 0, samples, channels, bits }], 1000, 128, frames);
    ctx.runTo(0.25);
    for (let c = 0; c < 2; c++) {
      const expected = Array.from({ length: frames }, (_, i) => samples[i * channels + Math.min(c, channels - 1)] / 2 ** (bits - 1));
      expect(ctx.output[c].slice(0, frames)).toEqual(expected);
    }
  });

  it.each([
    { name: "downmixed to stereo", outputs: 2, mix: downmixMatrix(6) },
    { name: "on six outputs, each channel on its own", outputs: 6, mix: undefined },
  ])("plays every channel of a 5.1 lane $name", ({ outputs, mix }) => {
    const frames = 1500;
    const channels = 6;
    const samples = Int16Array.from(noise(frames, channels, 16, 4));
    const ctx = new FakeAudioContext(RATE, outputs);
    ctx.feed([{ lane: 0, samples, channels, bits: 16, mix }], 1000, 0);
    ctx.send({ type: "voice", terms: [{ lane: 0, gain: 1 }], at: 0, shape: "power" });
    ctx.send({ type: "end", frames });
    ctx.send({ type: "play", seq: 1, from: 0 });
    ctx.runTo(0.15);
    const x = (i: number, c: number) => samples[i * channels + c] / 32768;
    for (let o = 0; o < outputs; o++) {
      const expected = Array.from({ length: frames }, (_, i) =>
        Math.fround(mix ? mix[o].reduce((sum, weight, c) => sum + x(i, c) * weight, 0) : x(i, o)),
      );
      expect(ctx.output[o].slice(0, frames)).toEqual(expected);
    }
  });

  it("plays a stereo lane on the first two of six outputs, and a mono lane on both", () => {
    const frames = 500;
    const stereo = Int16Array.from(noise(frames, 2, 16, 8));
    const mono = Int16Array.from(noise(frames, 1, 16, 9));
    for (const [samples, channels] of [[stereo, 2], [mono, 1]] as const) {
      const ctx = new FakeAudioContext(RATE, 6);
      ctx.feed([{ lane: 0, samples, channels, bits: 16 }], 1000, 0);
      ctx.send({ type: "voice", terms: [{ lane: 0, gain: 1 }], at: 0, shape: "power" });
      ctx.send({ type: "end", frames });
      ctx.send({ type: "play", seq: 1, from: 0 });
      ctx.runTo(0.05);
      for (let o = 0; o < 6; o++) {
        const expected = Array.from({ length: frames }, (_, i) => (o < 2 ? samples[i * channels + Math.min(o, channels - 1)] / 32768 : 0));
        expect(ctx.output[o].slice(0, frames)).toEqual(expected);
      }
    }
  });

  it("plays float pages as they are", () => {
    const samples = Float32Array.from([0.5, -0.25, 0.125, 1e-7]);
    const ctx = playing([{ lane: 0, samples, channels: 1, bits: 32 }], 3, 0, 4);
    ctx.runTo(0.01);
    expect(ctx.output[0].slice(0, 5)).toEqual([0.5, -0.25, 0.125, Math.fround(1e-7), 0]);
  });

  it.each([
    ["skips two", 2, 1, [3, 4, 5, 0]],
    ["pads two", -2, 1, [0, 0, 1, 2]],
    ["inverts", 0, -1, [-1, -2, -3, -4]],
    ["runs past the end", 9, 1, [0, 0, 0, 0]],
  ] as const)("reads a lane at its offset: %s", (_name, offset, polarity, expected) => {
    const ctx = playing([{ lane: 0, samples: Int16Array.from([1, 2, 3, 4, 5]), channels: 1, bits: 16 }], 2, 0, 4);
    ctx.send({ type: "shift", lane: 0, offset, polarity });
    ctx.runTo(0.01);
    expect(ctx.output[0].slice(0, 4).map((v) => v * 32768)).toEqual(expected);
  });

  it("cancels B = −A delayed by 37 frames to digital silence once compensated", () => {
    const frames = 4000;
    const a = Int16Array.from(noise(frames, 2, 16, 3));
    const b = new Int16Array((frames + 37) * 2);
    // −(−32768) does not fit: the copy clips it, as a file would.
    for (let i = 0; i < a.length; i++) b[i + 74] = Math.min(32767, -a[i]);
    a[10] = a[11] = -32767;
    b[10 + 74] = b[11 + 74] = 32767;
    const ctx = new FakeAudioContext(RATE);
    ctx.feed([{ lane: 0, samples: a, channels: 2, bits: 16 }, { lane: 1, samples: b, channels: 2, bits: 16 }], 512, 128);
    ctx.send({ type: "shift", lane: 1, offset: 37, polarity: -1 });
    ctx.send({ type: "voice", terms: [{ lane: 0, gain: 1 }, { lane: 1, gain: -1 }], at: 0, shape: "power" });
    ctx.send({ type: "end", frames });
    ctx.send({ type: "play", seq: 1, from: 0 });
    ctx.runTo(0.4);
    const clipped = new Set(Array.from(a.keys()).filter((i) => a[i] === -32768).map((i) => Math.floor(i / 2)));
    for (let c = 0; c < 2; c++) {
      const loud = ctx.output[c].slice(0, frames).filter((v, i) => v !== 0 && !clipped.has(i));
      expect(loud).toEqual([]);
    }
  });

  it("switches on the named frame, mid-quantum, and keeps a correlated pair's level with equal gain", () => {
    const frames = 6000;
    const a = Int16Array.from(noise(frames, 1, 16, 5));
    const fade = 128;
    const ctx = playing([{ lane: 0, samples: a, channels: 1, bits: 16 }, { lane: 1, samples: a.slice(), channels: 1, bits: 16 }], 1000, fade, frames);
    ctx.runTo(0.1);
    // Identical lanes at gains 1 and 0.5, so the switch shows in the output.
    const at = 1300 + 77;
    ctx.send({ type: "voice", terms: [{ lane: 1, gain: 0.5 }], at, shape: "gain" });
    ctx.runTo(0.3);
    const out = ctx.output[0];
    const x = (i: number) => a[i] / 32768;
    expect(out.slice(0, at)).toEqual(Array.from({ length: at }, (_, i) => x(i)));
    expect(out[at]).toBe(x(at));
    expect(out[at + 1]).not.toBe(x(at + 1));
    expect(out.slice(at + fade, 3000)).toEqual(Array.from({ length: 3000 - at - fade }, (_, i) => Math.fround(x(at + fade + i) * 0.5)));
    // Mid-fade, equal gain gives exactly the weighted level: 0.75 of A.
    expect(out[at + fade / 2]).toBeCloseTo(x(at + fade / 2) * 0.75, 6);
  });

  it.each([
    { name: "ahead of its frame", at: 1500 + 77, late: [] },
    { name: "after its frame, heard at once and reported", at: 1000, late: [{ type: "late", at: 1000, heard: 1408 }] },
  ])("a switch that arrives $name", ({ at, late }) => {
    const frames = 4000;
    const a = Int16Array.from(noise(frames, 1, 16, 3));
    const ctx = playing([{ lane: 0, samples: a, channels: 1, bits: 16 }, { lane: 1, samples: a.slice(), channels: 1, bits: 16 }], 1000, 0, frames);
    ctx.runTo(0.11);
    ctx.send({ type: "voice", terms: [{ lane: 1, gain: 0.5 }], at, shape: "gain" });
    ctx.runTo(0.2);
    expect(ctx.events.filter((e) => e.type === "late")).toEqual(late);
    // Heard from the named frame, or from the first frame still to render.
    const from = Math.max(at, 1408);
    const x = (i: number) => a[i] / 32768;
    expect(ctx.output[0][from - 1]).toBe(x(from - 1));
    expect(ctx.output[0][from]).toBe(Math.fround(x(from) * 0.5));
  });

  it.each([
    ["gain", -0.2, 0.2],
    ["power", 1, 3.1],
  ] as const)("a %s fade between identical lanes keeps the energy over 12 ms within %f..%f dB of the lane", (shape, low, high) => {
    const frames = 4000;
    const a = Int16Array.from(noise(frames, 1, 16, 9));
    const fade = 128;
    const ctx = playing([{ lane: 0, samples: a, channels: 1, bits: 16 }, { lane: 1, samples: a.slice(), channels: 1, bits: 16 }], 1000, fade, frames);
    ctx.send({ type: "voice", terms: [{ lane: 1, gain: 1 }], at: 1000, shape });
    ctx.runTo(0.2);
    // 12 ms from the switch covers the 10 ms fade.
    const span = Math.round(0.012 * RATE);
    const energy = (values: ArrayLike<number>) => Array.from(values).reduce((sum, v) => sum + v * v, 0);
    const heard = energy(ctx.output[0].slice(1000, 1000 + span));
    const lane = energy(Array.from(a.slice(1000, 1000 + span), (v) => v / 32768));
    const db = 10 * Math.log10(heard / lane);
    expect(db).toBeGreaterThanOrEqual(low);
    expect(db).toBeLessThanOrEqual(high);
  });

  it("waits silently for a missing page, then plays on from the same frame", () => {
    const frames = 2000;
    const a = Int16Array.from({ length: frames }, (_, i) => i + 1);
    const ctx = new FakeAudioContext(RATE);
    ctx.feed([{ lane: 0, samples: a, channels: 1, bits: 16 }], 500, 0, (_lane, index) => index === 1);
    ctx.send({ type: "voice", terms: [{ lane: 0, gain: 1 }], at: 0, shape: "power" });
    ctx.send({ type: "end", frames });
    ctx.send({ type: "play", seq: 1, from: 0 });
    ctx.runTo(0.1);
    expect(ctx.events.filter((e) => e.type === "buffering")).toEqual([{ type: "buffering", on: true }]);
    const stalledAt = ctx.output[0].length;
    ctx.page(0, a, 1, 500, 1);
    ctx.runTo(0.3);
    const heard = ctx.output[0].filter((v) => v !== 0).map((v) => Math.round(v * 32768));
    expect(heard).toEqual(Array.from({ length: frames }, (_, i) => i + 1));
    // Whole silent quanta while it waited, none after.
    expect(ctx.output[0].slice(384, stalledAt).every((v) => v === 0)).toBe(true);
    expect(stalledAt % QUANTUM).toBe(0);
  });
});
