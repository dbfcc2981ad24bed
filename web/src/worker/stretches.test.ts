import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeProgram, sampleAt, settle } from "../../test/fakeProgram";
import { BufferPool } from "./bufferPool";
import type { Lane } from "./lanes";
import { PageError } from "./pageFetch";
import { Stretches, laneSpan } from "./stretches";

const FRAMES = 1000;
const laneOf = (lane: number, audio: string): Lane => ({ lane, audio, format: { format: "s16", bits: 16, channels: 2, rate: 48000, sourceRate: 48000, laneFrames: FRAMES }, failed: false });

// Frame f of channel c as the stretches give it: silence outside the lane.
const expected = (from: number, count: number, c: number, polarity = 1) =>
  Array.from({ length: count }, (_, i) => (from + i >= 0 && from + i < FRAMES ? (sampleAt((from + i) * 2 + c) / 32768) * polarity : 0));

describe("laneSpan", () => {
  it.each([
    ["inside the lane", 10, 20, { from: 10, to: 30 }],
    ["before its start", -5, 20, { from: 0, to: 15 }],
    ["past its end", 990, 20, { from: 990, to: 1000 }],
    ["wholly before it", -30, 20, null],
    ["wholly after it", 1000, 20, null],
  ])("is the part a lane has of frames %s", (_name, start, count, span) => {
    expect(laneSpan(FRAMES, start, count)).toEqual(span);
  });
});

describe("Stretches", () => {
  let program: FakeProgram;
  let stretches: Stretches;
  const a = laneOf(0, "/audio/a");
  const b = laneOf(1, "/audio/b");

  beforeEach(() => {
    program = new FakeProgram({ "/audio/a": { frames: FRAMES, channels: 2 }, "/audio/b": { frames: FRAMES, channels: 2 } });
    vi.stubGlobal("fetch", program.fetch);
    stretches = new Stretches(new BufferPool());
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["inside the lane", 10, 8, 0, 8, 1],
    ["before the lane's start", -4, 8, 0, 8, 1],
    ["past the lane's end", 996, 8, 0, 8, 1],
    ["with the polarity inverted", 10, 8, 0, 8, -1],
    ["a chunk of the stretch", 10, 8, 2, 3, 1],
    ["wholly outside the lane", 2000, 8, 0, 8, 1],
  ])("fills the frames of a stretch %s, silence where the lane has none", async (_name, start, frames, at, count, polarity) => {
    const stretch = await stretches.hold(a, start, frames);
    const out = [new Float32Array(count).fill(9), new Float32Array(count).fill(9)];
    stretch.fill(at, count, polarity, out);
    stretch.release();
    expect(out.map((channel) => [...channel])).toEqual([expected(start + at, count, 0, polarity), expected(start + at, count, 1, polarity)]);
  });

  it("fetches a stretch once for every pass that holds it, at low priority, prefetched or not", async () => {
    stretches.prefetch(a, 0, 100);
    const [first, second] = await Promise.all([stretches.hold(a, 0, 100), stretches.hold(a, 0, 100)]);
    expect(program.asked).toEqual([{ audio: "/audio/a", start: 0, frames: 100, priority: "low" }]);
    expect(first.range?.buffer).toBe(second.range?.buffer);
    first.release();
    second.release();
  });

  it("asks for only the part a lane has, and for nothing of a failed lane", async () => {
    stretches.prefetch(a, -50, 100);
    stretches.prefetch({ ...b, failed: true }, 0, 100);
    expect(program.asked.map(({ audio, start, frames }) => [audio, start, frames])).toEqual([["/audio/a", 0, 50]]);
    await settle();
  });

  it("keeps the last six stretches, and none once freed", async () => {
    for (let i = 0; i < 7; i++) (await stretches.hold(a, i * 100, 100)).release();
    expect(program.asked).toHaveLength(7);
    (await stretches.hold(a, 600, 100)).release();
    expect(program.asked).toHaveLength(7);
    (await stretches.hold(a, 0, 100)).release();
    expect(program.asked).toHaveLength(8);
    stretches.free();
    (await stretches.hold(a, 600, 100)).release();
    expect(program.asked).toHaveLength(9);
  });

  it("reads alone, every time, what is not to be shared", async () => {
    for (let i = 0; i < 2; i++) (await stretches.hold(a, 0, 100, false)).release();
    expect(program.asked.map(({ priority }) => priority)).toEqual(["auto", "auto"]);
  });

  it("holds both lanes' stretches, or throws the first failure", async () => {
    const [heldA, heldB] = await stretches.holdBoth(a, 0, b, 10, 4);
    const out = [new Float32Array(4)];
    heldB.fill(0, 4, 1, out);
    expect([...out[0]]).toEqual(expected(10, 4, 0));
    heldA.release();
    heldB.release();

    program.damaged.add("/audio/b");
    const error = await stretches.holdBoth(a, 100, b, 100, 4).catch((thrown: unknown) => thrown);
    expect(error).toBeInstanceOf(PageError);
    expect((error as PageError).failure).toBe("damaged");
  });
});
