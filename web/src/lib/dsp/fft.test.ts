import { describe, expect, it } from "vitest";
import { fftPlan } from "./fft";

// The textbook sum, for comparison.
function dft(re: number[], im: number[]): [number[], number[]] {
  const n = re.length;
  const outRe: number[] = [];
  const outIm: number[] = [];
  for (let k = 0; k < n; k++) {
    let sr = 0;
    let si = 0;
    for (let t = 0; t < n; t++) {
      const angle = (-2 * Math.PI * k * t) / n;
      sr += re[t] * Math.cos(angle) - im[t] * Math.sin(angle);
      si += re[t] * Math.sin(angle) + im[t] * Math.cos(angle);
    }
    outRe.push(sr);
    outIm.push(si);
  }
  return [outRe, outIm];
}

describe("fft", () => {
  it.each([1, 2, 4, 8, 64, 512])("matches the direct sum at %i points", (n) => {
    const re = Array.from({ length: n }, (_, i) => Math.sin(i * 1.3) + 0.25 * Math.cos(i * 0.7));
    const im = Array.from({ length: n }, (_, i) => Math.cos(i * 2.1) * 0.5);
    const [expectRe, expectIm] = dft(re, im);
    const gotRe = Float64Array.from(re);
    const gotIm = Float64Array.from(im);
    fftPlan(n).transform(gotRe, gotIm);
    for (let k = 0; k < n; k++) {
      expect(gotRe[k]).toBeCloseTo(expectRe[k], 9);
      expect(gotIm[k]).toBeCloseTo(expectIm[k], 9);
    }
  });

  it("refuses a size that is not a power of two", () => {
    expect(() => fftPlan(12)).toThrow("FFT size 12 is not a power of two");
  });
});
