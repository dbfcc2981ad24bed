import { describe, expect, it } from "vitest";
import { effectiveLoop, orderRegion, playOffset, wrapIntoLoop } from "./playhead";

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
