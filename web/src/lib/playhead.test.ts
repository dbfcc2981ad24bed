import { describe, expect, it } from "vitest";
import { equalPowerCurves, scaleCurves } from "./fadeCurves";
import { effectiveLoop, orderRegion, playOffset, runPosition, startLead, wrapIntoLoop } from "./playhead";

describe("orderRegion", () => {
  it.each([
    [2, 5, { start: 2, end: 5 }],
    [5, 2, { start: 2, end: 5 }],
    [-1, 12, { start: 0, end: 10 }],
  ])("orders and clamps %s..%s", (a, b, region) => {
    expect(orderRegion(a, b, 10)).toEqual(region);
  });
});

describe("effectiveLoop", () => {
  it.each([
    ["not looping", { start: 2, end: 4 }, false, null],
    ["no region", null, true, null],
    ["inside the shortest lane", { start: 2, end: 4 }, true, { start: 2, end: 4 }],
    ["cut at the shortest lane", { start: 2, end: 8 }, true, { start: 2, end: 6 }],
    ["wholly beyond the shortest lane", { start: 7, end: 9 }, true, null],
    ["of zero length", { start: 3, end: 3 }, true, null],
  ])("%s", (_name, region, looping, loop) => {
    expect(effectiveLoop(region, looping, 6)).toEqual(loop);
  });
});

describe("runPosition", () => {
  it.each([
    ["without a loop", 1, 2.5, null, 3.5],
    ["clamped to the duration", 9, 3, null, 10],
    ["before the loop's end", 0, 3, { start: 2, end: 4 }, 3],
    ["wrapped inside the loop", 0, 4.5, { start: 2, end: 4 }, 2.5],
    ["wrapped twice", 3, 4, { start: 2, end: 4 }, 3],
  ])("%s", (_name, startOffset, elapsed, loop, position) => {
    expect(runPosition(startOffset, elapsed, loop, 10)).toBe(position);
  });
});

describe("fade curves", () => {
  it.each([
    [64, 64],
    [1, 2],
  ])("%i requested points give %i", (requested, length) => {
    const { up, down } = equalPowerCurves(requested);
    expect([up.length, up[0], up[length - 1], down[0], down[length - 1]]).toEqual([length, 0, 1, 1, 0]);
  });

  it("scales by a lane gain and shares the curves at gain 1", () => {
    const curves = equalPowerCurves();
    expect(scaleCurves(curves, 1)).toBe(curves);
    const half = scaleCurves(curves, 0.5);
    expect([half.up[0], half.up[63], half.down[0], half.down[63], half.up[21]]).toEqual([
      0,
      0.5,
      0.5,
      0,
      curves.up[21] / 2,
    ]);
  });
});

describe("playOffset", () => {
  const loop = { start: 1, end: 2 };
  it.each([
    ["no loop keeps the offset", 5.3, null, 5.3],
    ["before the loop plays into it", 0.4, loop, 0.4],
    ["inside the loop", 1.6, loop, 1.6],
    ["exactly at the loop end wraps to its start", 2, loop, 1],
    ["past the loop end wraps at the same phase", 5.3, loop, 1.3],
    ["a whole number of loops past the end", 4, loop, 1],
  ])("%s", (_name, offset, inForce, expected) => {
    expect(playOffset(offset, inForce)).toBeCloseTo(expected, 12);
  });

  it("never returns the loop end itself", () => {
    const tight = { start: 0.1, end: 0.3 };
    for (let p = 0.3; p < 3; p += 0.1) expect(wrapIntoLoop(p, tight)).toBeLessThan(tight.end);
  });
});

describe("startLead", () => {
  it.each([
    [48000, 0, 256 / 48000],
    [44100, 0.01, 256 / 44100 + 0.01],
    [48000, undefined, 256 / 48000],
  ])("at %s Hz with base latency %s", (rate, latency, lead) => {
    expect(startLead(rate, latency)).toBe(lead);
  });
});

describe("runPosition before the start time", () => {
  it("waits at the start offset", () => {
    expect(runPosition(3, -0.004, null, 10)).toBe(3);
  });
});
