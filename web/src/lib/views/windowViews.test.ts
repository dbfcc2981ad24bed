import { describe, expect, it } from "vitest";
import { windowColumns } from "./windowViews";

const ramp = (n: number) => Float32Array.from({ length: n }, (_, i) => i / n);

describe("windowColumns", () => {
  it("covers the window's samples, one slice per column", () => {
    // 100 samples at 100 Hz; the window 0.2..0.6 s holds samples 20..59.
    const { min, max, filled } = windowColumns(ramp(100), 100, { start: 0.2, end: 0.6 }, 4);
    expect(filled).toBe(4);
    expect(Array.from(min)).toEqual([0.2, 0.3, 0.4, 0.5].map(Math.fround));
    expect(Array.from(max)).toEqual([0.29, 0.39, 0.49, 0.59].map(Math.fround));
  });

  it("leaves the columns past the lane's end empty", () => {
    const { filled } = windowColumns(ramp(100), 100, { start: 0, end: 2 }, 10);
    expect(filled).toBe(5);
  });

  it("joins neighbouring samples when a column holds less than one", () => {
    const { min, max, filled } = windowColumns(ramp(10), 10, { start: 0, end: 0.2 }, 8);
    expect(filled).toBe(8);
    expect([min[0], max[0]]).toEqual([0, Math.fround(0.1)]);
    expect([min[7], max[7]]).toEqual([Math.fround(0.1), Math.fround(0.2)]);
  });

  it("gives the root mean square per column", () => {
    const square = Float32Array.from({ length: 8 }, (_, i) => (i % 2 === 0 ? 0.5 : -0.5));
    expect(Array.from(windowColumns(square, 8, { start: 0, end: 1 }, 2).rms)).toEqual([0.5, 0.5]);
  });
});
