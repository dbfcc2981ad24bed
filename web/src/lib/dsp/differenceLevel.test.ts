import { describe, expect, it } from "vitest";
import { decibelScale, differenceLevel, formatDbfs } from "./differenceLevel";

// Blocks of a full-scale square wave difference (energy 1 per sample), a
// tenth of it (−20 dBFS), and a block outside the overlap (nothing counted).
const blocks = {
  difference: Float64Array.from([100, 1, 0, 0]),
  samples: Float64Array.from([100, 100, 0, 100]),
  filled: 4,
};

describe("differenceLevel", () => {
  it.each([
    ["a full-scale block", 0, 1, 0],
    ["a block a tenth as loud", 1, 2, -20],
    ["a block outside the overlap", 2, 3, null],
    ["a silent block", 3, 4, -Infinity],
    ["both loud blocks and the uncounted one", 0, 3, 10 * Math.log10(101 / 200)],
  ])("reads %s", (_name, from, to, expected) => {
    const level = differenceLevel(blocks, from, to);
    if (expected === null || expected === -Infinity) expect(level).toBe(expected);
    else expect(level).toBeCloseTo(expected, 9);
  });

  it.each([
    [-52.34, "\u221252.3 dBFS RMS"],
    [0, "0.0 dBFS RMS"],
    [-Infinity, "silent"],
    [null, ""],
  ])("shows %s as %j", (level, text) => {
    expect(formatDbfs(level)).toBe(text);
  });
});

describe("decibelScale", () => {
  it.each([
    [1, 1],
    [-1, -1],
    [0.001, 0.5],
    [-0.000001, 0],
    [1e-9, 0],
    [0, 0],
    [2, 1],
  ])("places %s at %s", (value, expected) => {
    expect(decibelScale(value)).toBeCloseTo(expected, 9);
  });
});
