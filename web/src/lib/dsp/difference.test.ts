import { describe, expect, it } from "vitest";
import { differenceChannel, differenceInto } from "./difference";

// A lane's samples for out's frames 0..length, read at `at`, silence outside.
function placed(lane: Float32Array, at: number, length: number): Float32Array {
  return Float32Array.from({ length }, (_, i) => (i + at >= 0 && i + at < lane.length ? lane[i + at] : 0));
}

describe("differenceInto with each lane placed against the output", () => {
  const a = Float32Array.from({ length: 12 }, (_, i) => Math.sin(i + 1) * 0.7);
  const b = Float32Array.from({ length: 9 }, (_, i) => Math.cos(i) * 0.3);

  it.each([
    ["in place", 0, 0, 0.8, 1.25],
    ["A later, B earlier", 3, -2, 0.8, 1.25],
    ["both past their ends", 10, 8, 1, 1],
    ["both before their starts, B inverted", -4, -7, 0.5, -0.1],
  ])("%s equals the difference of the placed copies", (_name, atA, atB, gainA, gainB) => {
    const out = new Float32Array(8);
    differenceInto(out, a, gainA, b, gainB, 0, out.length, atA, atB);
    const copies = differenceChannel(placed(a, atA, out.length), gainA, placed(b, atB, out.length), gainB);
    expect(Array.from(out)).toEqual(Array.from(copies));
  });

  it("rounds the gain times the polarity once, then each product, in single precision", () => {
    const out = new Float32Array(1);
    differenceInto(out, Float32Array.from([0.1]), 0.7 * -1, Float32Array.from([0.3]), 0.9, 0, 1);
    const heardA = Math.fround(Math.fround(0.1) * Math.fround(-0.7));
    const heardB = Math.fround(Math.fround(0.3) * Math.fround(0.9));
    expect(out[0]).toBe(Math.fround(heardA - heardB));
  });
});
