import { describe, expect, it } from "vitest";
import { wantedPages } from "./pageMessages";
import { PAGE_FRAMES } from "../core/pcmFormat";

describe("wantedPages", () => {
  const rate = 48000;
  const lane = 100 * PAGE_FRAMES;
  it.each([
    ["3 s behind and 12 s ahead of the playhead", { playhead: 20 * PAGE_FRAMES, loop: null, window: null, offsets: {} }, 0, [20, 19, 21, 18, 22, 17, 23, 24, 25, 26, 27, 28]],
    ["the same pages of a lane 2 pages later", { playhead: 20 * PAGE_FRAMES, loop: null, window: null, offsets: {} }, 2 * PAGE_FRAMES, [22, 21, 23, 20, 24, 19, 25, 26, 27, 28, 29, 30]],
    ["the lane's start", { playhead: 0, loop: null, window: null, offsets: {} }, 0, [0, 1, 2, 3, 4, 5, 6, 7, 8]],
    ["a loop far away too", { playhead: 0, loop: [90 * PAGE_FRAMES, 90 * PAGE_FRAMES + 10] as [number, number], window: null, offsets: {} }, 0, [0, 1, 2, 3, 4, 5, 6, 7, 8, 90]],
    ["a narrow window far away too", { playhead: 0, loop: null, window: [50 * PAGE_FRAMES, 51 * PAGE_FRAMES] as [number, number], offsets: {} }, 0, [0, 1, 2, 3, 4, 5, 6, 7, 8, 50, 51]],
    ["not a wide window", { playhead: 0, loop: null, window: [0, 60 * PAGE_FRAMES] as [number, number], offsets: {} }, 0, [0, 1, 2, 3, 4, 5, 6, 7, 8]],
  ])("holds %s", (_name, want, offset, pages) => {
    expect(wantedPages(want, lane, offset, rate)).toEqual(pages);
  });
});
