import { describe, expect, it } from "vitest";
import { crossCorrelate, identityEntry } from "./correlation";

describe("crossCorrelate", () => {
  it("finds the lag at which the reference lines up with the render", () => {
    const reference = new Float32Array(64);
    reference[30] = 1;
    const render = new Float32Array(64);
    render[27] = 1;
    expect(crossCorrelate(render, reference, 16, 32, 8)).toEqual({ bestLag: 3, peakRatio: 1e12, zeroVal: 0, bestVal: 1 });
  });

  it.each([
    ["the lowest lag wins a tie", [0, 0, 1, 0, 1, 0, 0], { bestLag: -1, peakRatio: 1, zeroVal: 0, bestVal: 1 }],
    ["a lower second best", [0, 0.5, 0, 0, 2, 0, 0], { bestLag: 1, peakRatio: 4, zeroVal: 0, bestVal: 2 }],
  ])("%s", (_name, referenceValues, report) => {
    // A unit impulse at frame 3 reads reference[3 + lag] for lags -2..2.
    const render = new Float32Array([0, 0, 0, 1, 0, 0, 0]);
    expect(crossCorrelate(render, new Float32Array(referenceValues), 3, 1, 2)).toEqual(report);
  });

  it("uses 1e-12 as the floor of the second best", () => {
    const render = new Float32Array([0, 1, 0]);
    const reference = new Float32Array([-1, 1, -1]);
    expect(crossCorrelate(render, reference, 1, 1, 1)).toEqual({ bestLag: 0, peakRatio: 1e12, zeroVal: 1, bestVal: 1 });
  });
});

describe("identityEntry", () => {
  // Dyadic samples, gains and errors keep every expected value exact.
  const a = new Float32Array([1, 0.5, -1, 0.5, 1, -0.5]);
  const b = new Float32Array([-0.5, 1, 0.5, -1, 0.5, 1]);
  const src = new Float32Array([0.5, 0.5, -0.5, -0.5, 1, 1]);
  const pre = { lane: a, gain: 0.5, src, srcGain: 0.125 };
  const post = { lane: b, gain: 0.25, src, srcGain: 0.125 };
  const exact = (i: number) => Math.fround(i < 2 ? a[i] * 0.5 + src[i] * 0.125 : b[i] * 0.25 + src[i] * 0.125);

  it.each([
    ["an exact mix", [], { preMismatch: 0, postMismatch: 0, firstPre: -1, firstPost: -1, maxDiff: 0 }],
    ["a wrong frame before the ramp", [[1, 0.25]], { preMismatch: 1, postMismatch: 0, firstPre: 1, firstPost: -1, maxDiff: 0.25 }],
    ["wrong frames after the ramp", [[4, 0.5], [5, -0.125]], { preMismatch: 0, postMismatch: 2, firstPre: -1, firstPost: 4, maxDiff: 0.5 }],
    ["anything inside the ramp", [[2, 1], [3, 1]], { preMismatch: 0, postMismatch: 0, firstPre: -1, firstPost: -1, maxDiff: 0 }],
  ])("%s", (_name, errors, counts) => {
    const rendered = new Float32Array(6).map((_, i) => exact(i));
    for (const [frame, error] of errors) rendered[frame] = exact(frame) + error;
    const entry = identityEntry(1, rendered, pre, post, 2, 2);
    expect(entry).toEqual({ ch: 1, ...counts });
  });
});
