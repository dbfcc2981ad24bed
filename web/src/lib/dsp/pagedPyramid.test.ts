import { describe, expect, it } from "vitest";
import { FINE_BLOCK, pagedColumns, pagePyramid } from "./pagedPyramid";

function noise(length: number, seed: number): Float32Array {
  let state = seed;
  return Float32Array.from({ length }, (_, i) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return (state / 2147483648 - 0.5) * Math.sin(i / 700);
  });
}

const PAGE = 4096;
const LENGTH = 10 * PAGE + 1234;
const channel = noise(LENGTH, 11);
const pages = Array.from({ length: Math.ceil(LENGTH / PAGE) }, (_, i) => pagePyramid(channel.subarray(i * PAGE, (i + 1) * PAGE)));
const every = (index: number) => pages[index];

// The samples from..to themselves: their extremes and root mean square.
function exactly(from: number, to: number) {
  const samples = channel.subarray(Math.max(0, Math.floor(from)), Math.min(LENGTH, Math.ceil(to)));
  const squares = samples.reduce((sum, v) => sum + v * v, 0);
  return { min: Math.min(...samples), max: Math.max(...samples), rms: Math.sqrt(squares / samples.length) };
}

describe("pagedColumns", () => {
  it.each([
    ["a window inside one page", 1000, 3000, 40],
    ["a window across pages", 3000, 29_000, 400],
    ["columns that straddle page edges", 4000, 36_000, 7],
    ["a window over the short last page", 38_000, LENGTH, 100],
    ["a window running past the end", 40_000, 50_000, 100],
  ])("gives each column the extremes of the samples it spans: %s", (_name, from, to, n) => {
    const columns = pagedColumns(from, to, n, PAGE, LENGTH, every)!;
    const per = (to - from) / n;
    expect(columns.filled).toBe(Math.min(n, Math.ceil((LENGTH - from) / per)));
    for (let i = 0; i < columns.filled; i++) {
      const exact = exactly(from + per * i, Math.min(LENGTH, from + per * (i + 1)));
      // Entries of at most half a column reach at most that far either side.
      const start = Math.max(0, Math.floor(from + per * (i - 0.5)) - FINE_BLOCK);
      const end = Math.min(LENGTH, Math.ceil(from + per * (i + 1.5)) + FINE_BLOCK);
      const near = channel.subarray(start, end);
      expect(columns.min[i]).toBeLessThanOrEqual(exact.min);
      expect(columns.max[i]).toBeGreaterThanOrEqual(exact.max);
      expect(columns.min[i]).toBeGreaterThanOrEqual(Math.min(...near));
      expect(columns.max[i]).toBeLessThanOrEqual(Math.max(...near));
    }
  });

  it("gives the root mean square of whole blocks exactly", () => {
    const columns = pagedColumns(0, 8 * PAGE, 8, PAGE, LENGTH, every)!;
    for (let i = 0; i < 8; i++) expect(columns.rms[i]).toBeCloseTo(exactly(i * PAGE, (i + 1) * PAGE).rms, 6);
  });

  it.each([
    ["a column of less than two fine blocks", 0, 1000, 40, every],
    ["a page not at hand", 0, 3 * PAGE, 100, (index: number) => (index === 1 ? undefined : pages[index])],
  ])("answers nothing for %s", (_name, from, to, n, pageOf) => {
    expect(pagedColumns(from, to, n, PAGE, LENGTH, pageOf)).toBeNull();
  });

  it("reads only the pages a window spans", () => {
    const asked = new Set<number>();
    pagedColumns(5 * PAGE + 10, 6 * PAGE + 20, 50, PAGE, LENGTH, (index) => {
      asked.add(index);
      return pages[index];
    });
    expect([...asked]).toEqual([5, 6]);
  });
});
