import { describe, expect, it } from "vitest";
import { computeLaneViews } from "./laneViews";
import { Pyramid, PYRAMID_BLOCK } from "../dsp/pyramid";
import { ViewBuilder } from "./viewBuilder";

function noise(length: number, seed: number): Float32Array {
  let state = seed;
  return Float32Array.from({ length }, (_, i) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return (state / 2147483648 - 0.5) * Math.sin(i / 5000);
  });
}

describe("ViewBuilder", () => {
  it.each([
    ["a long lane in uneven pushes", 140_003, [65536, 1, 70000, 4466]],
    ["a short lane kept whole", 700, [300, 400]],
    ["an empty lane", 0, []],
  ])("builds the views computeLaneViews gives the whole channel: %s", (_name, length, pushes) => {
    const channel = noise(length, 3);
    const builder = new ViewBuilder(length);
    let at = 0;
    for (const count of pushes) {
      builder.push(channel.subarray(at, at + count));
      at += count;
    }
    expect(builder.done()).toBe(true);
    const built = builder.views();
    const whole = computeLaneViews(channel);
    // Counted rather than deep-compared: a mismatch reads as a count, not 3,000 lines.
    const differing = (x: Float32Array, y: Float32Array) => x.length - y.length + x.filter((v, i) => !Object.is(v, y[i])).length;
    expect([
      differing(built.peaks.min, whole.peaks.min),
      differing(built.peaks.max, whole.peaks.max),
      differing(built.loudness, whole.loudness),
    ]).toEqual([0, 0, 0]);
  });
});

describe("ViewBuilder part way", () => {
  it.each([
    ["a long lane", 140_000, 70_000],
    ["a short lane kept whole", 700, 350],
  ])("leaves the columns it has not reached not yet computed, never silent: %s", (_name, length, pushed) => {
    const builder = new ViewBuilder(length);
    builder.push(new Float32Array(pushed));
    const views = builder.views();
    const unknown = (values: Float32Array) => values.filter((v) => Number.isNaN(v)).length;
    // Half the lane pushed: the first 500 columns are silence, the rest unknown.
    expect([unknown(views.peaks.min), unknown(views.peaks.max), unknown(views.loudness)]).toEqual([500, 500, 500]);
    expect([views.peaks.max[499], views.loudness[499]]).toEqual([0, 0]);
  });
});

describe("Pyramid", () => {
  const length = 1_000_000;
  const channel = noise(length, 7);
  const builder = new ViewBuilder(length);
  builder.push(channel);
  const pyramid = new Pyramid(length);
  pyramid.add(builder.takeBlocks());

  it.each([
    ["the whole lane", 0, length, 1000],
    ["a window mid-lane", 123_457, 600_000, 333],
    ["a window running past the end", 900_000, 1_200_000, 100],
    ["a few wide columns, from the upper levels", 1_000, length, 7],
  ])("gives each column the extremes of the blocks it spans: %s", (_name, from, to, n) => {
    const columns = pyramid.columns(from, to, n)!;
    const per = (to - from) / n;
    expect(columns.filled).toBe(Math.min(n, Math.ceil((length - from) / per)));
    for (let i = 0; i < columns.filled; i++) {
      // The column reads pyramid entries of at most half its width, so its
      // extremes lie within the samples half a column either side of it.
      const start = Math.max(0, Math.floor(from + per * (i - 0.5)) - PYRAMID_BLOCK);
      const end = Math.min(length, Math.ceil(from + per * (i + 1.5)) + PYRAMID_BLOCK);
      let lo = Infinity;
      let hi = -Infinity;
      for (let j = start; j < end; j++) {
        lo = Math.min(lo, channel[j]);
        hi = Math.max(hi, channel[j]);
      }
      expect(columns.min[i]).toBeGreaterThanOrEqual(lo);
      expect(columns.max[i]).toBeLessThanOrEqual(hi);
      expect(columns.min[i]).toBeLessThanOrEqual(columns.max[i]);
    }
  });

  it("built from runs in any order, draws as when built in one", () => {
    const blocks = new ViewBuilder(length);
    const runs = [];
    for (let at = 0; at < length; at += 77_777) {
      blocks.push(channel.subarray(at, Math.min(length, at + 77_777)));
      runs.push(blocks.takeBlocks());
    }
    const shuffled = new Pyramid(length);
    for (const run of runs.reverse()) shuffled.add(run);
    for (const [from, to, n] of [[0, length, 1000], [0, length, 3], [250_000, 750_000, 50]]) {
      expect(shuffled.columns(from, to, n)).toEqual(pyramid.columns(from, to, n));
    }
  });

  it("asks for samples when a column would hold less than two blocks", () => {
    expect(pyramid.columns(0, 100_000, 1000)).toBeNull();
    expect(pyramid.columns(0, 100_000, 1000, true)?.filled).toBe(1000);
  });

  it("marks the columns over blocks not added yet as not yet computed", () => {
    const half = new ViewBuilder(length);
    half.push(channel.subarray(0, length / 2));
    const partial = new Pyramid(length);
    partial.add(half.takeBlocks());
    for (const [from, to, n] of [[0, length, 1000], [0, length, 10], [400_000, 600_000, 100]]) {
      const columns = partial.columns(from, to, n)!;
      const per = (to - from) / n;
      const unknown = Array.from(columns.rms.subarray(0, columns.filled), (v, i) => [i, Number.isNaN(v)] as const);
      // A column is known exactly when every block it reads lies in the first half.
      for (const [i, isUnknown] of unknown) {
        if (from + per * (i + 1) <= length / 2 - 2 * per) expect(isUnknown, `column ${i} of ${n}`).toBe(false);
        if (from + per * i >= length / 2) expect(isUnknown, `column ${i} of ${n}`).toBe(true);
      }
    }
  });

  it("draws the whole lane's extremes at one column", () => {
    const lo = channel.reduce((a, b) => Math.min(a, b));
    const hi = channel.reduce((a, b) => Math.max(a, b));
    const one = pyramid.columns(0, length, 1)!;
    expect([one.min[0], one.max[0]]).toEqual([lo, hi]);
  });
});
