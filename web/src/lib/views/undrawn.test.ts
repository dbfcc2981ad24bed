import { describe, expect, it } from "vitest";
import { sameRuns, undrawnRuns } from "./undrawn";

const N = NaN;

describe("undrawnRuns", () => {
  it.each([
    ["every column computed", [0, 0.5, 0, 1], 0, 1, 4, []],
    ["nothing computed", [N, N, N, N], 0, 1, 4, [{ from: 0, to: 1 }]],
    ["the end not reached", [0.1, 0.2, N, N], 0, 1, 4, [{ from: 0.5, to: 1 }]],
    ["two gaps", [N, 0.2, N, 0.3], 0, 1, 4, [{ from: 0, to: 0.25 }, { from: 0.5, to: 0.75 }]],
    ["wide columns placed from the lane's start", [0.1, N], 20, 40, 100, [{ from: 0.6, to: 1 }]],
    ["columns running past the display, cut to it", [N, N], -50, 100, 100, [{ from: 0, to: 1 }]],
    ["silence is not a gap", [0, 0, 0], 0, 1, 3, []],
    ["a display of no width", [N], 0, 1, 0, []],
  ])("%s", (_name, values, left, step, width, expected) => {
    expect(undrawnRuns(values, values.length, left, step, width)).toEqual(expected);
  });

  it("counts only the filled columns", () => {
    expect(undrawnRuns([0, N, N], 1, 0, 1, 3)).toEqual([]);
  });
});

describe("sameRuns", () => {
  it.each([
    ["both empty", [], [], true],
    ["equal", [{ from: 0, to: 0.5 }], [{ from: 0, to: 0.5 }], true],
    ["a different end", [{ from: 0, to: 0.5 }], [{ from: 0, to: 0.6 }], false],
    ["another count", [{ from: 0, to: 0.5 }], [], false],
  ])("%s", (_name, a, b, expected) => {
    expect(sameRuns(a, b)).toBe(expected);
  });
});
