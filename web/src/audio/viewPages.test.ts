import { describe, expect, it } from "vitest";
import type { LaneLabel } from "../lib/core/lanes";
import { PAGE_FRAMES, type PageFormat } from "../lib/core/pcmFormat";
import type { DifferenceRequest, WorkerRequest } from "../lib/messages/pageMessages";
import { ViewPages } from "./viewPages";

// A's frame i is (i + 1) / 2^20, B's is a sine: exact in single precision,
// and no two of A's frames alike.
const FRAMES = { A: PAGE_FRAMES + 1000, B: PAGE_FRAMES + 500 };
const sample: Record<"A" | "B", (i: number) => number> = { A: (i) => (i + 1) / 2 ** 20, B: (i) => Math.fround(Math.sin(i / 7) * 0.6) };

function setup() {
  const format = (laneFrames: number): PageFormat => ({ format: "f32", bits: 32, channels: 1, rate: 48000, sourceRate: 48000, laneFrames });
  const formats: Partial<Record<LaneLabel, PageFormat>> = { A: format(FRAMES.A), B: format(FRAMES.B) };
  const asked: WorkerRequest[] = [];
  let changes = 0;
  const pages = new ViewPages(formats, new Map<number, LaneLabel>([[0, "A"], [1, "B"]]), (request) => asked.push(request), () => changes++);
  // Answers every ask as the worker does, with channel 0 of each page.
  const answer = () => {
    for (const request of asked.splice(0)) {
      if (request.type !== "viewPages") continue;
      const label = request.lane === 0 ? "A" : "B";
      for (const index of request.indices) {
        const length = Math.min(PAGE_FRAMES, FRAMES[label] - index * PAGE_FRAMES);
        pages.receive({ type: "viewPage", lane: request.lane, index, channel: Float32Array.from({ length }, (_, i) => sample[label](index * PAGE_FRAMES + i)) });
      }
    }
  };
  return { pages, asked, answer, changes: () => changes };
}

describe("ViewPages", () => {
  it("asks once for the pages a stretch needs, then joins them", () => {
    const { pages, asked, answer, changes } = setup();
    const from = PAGE_FRAMES - 3;
    expect(pages.samples("A", from, from + 6)).toBeNull();
    expect(pages.samples("A", from, from + 6)).toBeNull();
    expect(asked).toEqual([{ type: "viewPages", lane: 0, indices: [0, 1] }]);
    answer();
    expect(changes()).toBe(2);
    const got = pages.samples("A", from, from + 6)!;
    expect([got.base, Array.from(got.data)]).toEqual([from, Array.from({ length: 6 }, (_, i) => sample.A(from + i))]);
  });

  it("cuts a stretch at the lane's ends", () => {
    const { pages, answer } = setup();
    pages.samples("B", -10, 5);
    pages.samples("B", FRAMES.B - 2, FRAMES.B + 10);
    answer();
    expect(pages.samples("B", -10, 5)!.base).toBe(0);
    expect(pages.samples("B", FRAMES.B - 2, FRAMES.B + 10)!.data.length).toBe(2);
    expect(pages.samples("B", FRAMES.B + 1, FRAMES.B + 10)!.data.length).toBe(0);
  });

  // Each timeline frame on its own: the lane's frame at its shift, times
  // the gain times the polarity rounded to single precision, each product
  // rounded, then their difference.
  function expected(request: DifferenceRequest, from: number, to: number): number[] {
    const heard = (label: "A" | "B", gain: number, shift: DifferenceRequest["shiftA"], t: number) => {
      const i = t + shift.frames;
      return i >= 0 && i < FRAMES[label] ? Math.fround(sample[label](i) * Math.fround(gain * shift.polarity)) : 0;
    };
    return Array.from({ length: to - from }, (_, n) => Math.fround(heard("A", request.gainA, request.shiftA, from + n) - heard("B", request.gainB, request.shiftB, from + n)));
  }

  it.each<[string, number, number, number, 1 | -1, number, 1 | -1]>([
    ["unshifted, across a page's edge", PAGE_FRAMES - 20, 0, 0, 1, 0, 1],
    ["B read further on, inverted", 100, 0.7, 37, 1, 250, -1],
    ["A read before its start", 0, 1.3, -40, -1, 12, 1],
    ["running past both lanes' ends", FRAMES.B - 30, 0.9, 500, 1, 20, -1],
  ])("forms the difference %s as the arithmetic does, bit for bit", (_name, from, gainB, shiftA, polarityA, shiftB, polarityB) => {
    const { pages, answer } = setup();
    const request: DifferenceRequest = { a: 0, b: 1, gainA: 0.8, gainB, shiftA: { frames: shiftA, polarity: polarityA }, shiftB: { frames: shiftB, polarity: polarityB }, generation: 1 };
    const to = from + 64;
    expect(pages.differenceSamples(request, from, to)).toBeNull();
    answer();
    const got = pages.differenceSamples(request, from, to)!;
    expect(got.base).toBe(from);
    expect(Array.from(got.data)).toEqual(expected(request, from, to));
  });

  // A column of 100 frames reads the 16-frame entries it touches: its
  // extremes are those of the frames from the entry its start falls in to
  // the end of the entry its end falls in.
  const touched = (from: number, per: number, i: number, frames: number) => {
    const start = Math.floor((from + per * i) / 16) * 16;
    return [start, Math.min(frames, Math.ceil((from + per * (i + 1)) / 16) * 16)];
  };

  it("draws a zoomed window from the pages' fine pyramids, once the pages have come", () => {
    const { pages, answer } = setup();
    const [from, to, n] = [60_000, 66_000, 60];
    expect(pages.columns("A", from, to, n)).toBeNull();
    pages.samples("A", from, to);
    answer();
    // Columns of less than two entries are drawn from the samples.
    expect(pages.columns("A", from, from + 1000, n)).toBeNull();
    const columns = pages.columns("A", from, to, n)!;
    expect(columns.filled).toBe(n);
    for (let i = 0; i < n; i++) {
      const [start, end] = touched(from, 100, i, FRAMES.A);
      // A rises frame by frame.
      expect([columns.min[i], columns.max[i]]).toEqual([sample.A(start), sample.A(end - 1)].map(Math.fround));
    }
  });

  it("draws the difference's zoomed window from pyramids of the difference itself", () => {
    const { pages, answer } = setup();
    const request: DifferenceRequest = { a: 0, b: 1, gainA: 0.8, gainB: 1.1, shiftA: { frames: 0, polarity: 1 }, shiftB: { frames: 37, polarity: -1 }, generation: 3 };
    const [from, to, n] = [60_000, 66_000, 60];
    expect(pages.differenceColumns(request, FRAMES.A, from, to, n)).toBeNull();
    // As a display does: the samples ask for every page the window needs.
    pages.differenceSamples(request, from, to);
    answer();
    const columns = pages.differenceColumns(request, FRAMES.A, from, to, n)!;
    for (let i = 0; i < n; i++) {
      const [start, end] = touched(from, 100, i, FRAMES.A);
      const formed = expected(request, start, end);
      expect([columns.min[i], columns.max[i]]).toEqual([Math.min(...formed), Math.max(...formed)]);
    }
  });
});
