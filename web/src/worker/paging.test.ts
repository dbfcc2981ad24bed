import { describe, expect, it } from "vitest";
import { PageBook, wantedPages, type PagedLane } from "./paging";
import type { Want } from "../lib/messages/pageMessages";
import { PAGE_FRAMES } from "../lib/core/pcmFormat";

const P = PAGE_FRAMES;
const rate = 48000;
const range = (first: number, last: number) => Array.from({ length: last - first + 1 }, (_, i) => first + i);
const at = (playhead: number, more: Partial<Want> = {}): Want => ({ playhead, loop: null, window: null, offsets: {}, ...more });

describe("wantedPages", () => {
  const lane = 100 * P;
  it.each([
    ["3 s behind and 12 s ahead of the playhead", { playhead: 20 * P, loop: null, window: null, offsets: {} }, 0, [20, 19, 21, 18, 22, 17, 23, 24, 25, 26, 27, 28]],
    ["the same pages of a lane 2 pages later", { playhead: 20 * P, loop: null, window: null, offsets: {} }, 2 * P, [22, 21, 23, 20, 24, 19, 25, 26, 27, 28, 29, 30]],
    ["the lane's start", { playhead: 0, loop: null, window: null, offsets: {} }, 0, [0, 1, 2, 3, 4, 5, 6, 7, 8]],
    ["a loop far away too", { playhead: 0, loop: [90 * P, 90 * P + 10] as [number, number], window: null, offsets: {} }, 0, [0, 1, 2, 3, 4, 5, 6, 7, 8, 90]],
    ["a narrow window far away too", { playhead: 0, loop: null, window: [50 * P, 51 * P] as [number, number], offsets: {} }, 0, [0, 1, 2, 3, 4, 5, 6, 7, 8, 50, 51]],
    ["not a wide window", { playhead: 0, loop: null, window: [0, 60 * P] as [number, number], offsets: {} }, 0, [0, 1, 2, 3, 4, 5, 6, 7, 8]],
  ])("holds %s", (_name, want, offset, pages) => {
    expect(wantedPages(want, lane, offset, rate)).toEqual(pages);
  });

  it.each([
    ["the start and the end of a long loop, not its middle", at(0, { loop: [30 * P, 60 * P] }), lane, 0, [...range(0, 8), ...range(30, 38), ...range(57, 60)]],
    ["the pages of a window the playhead's range covers at their distance", at(20 * P, { window: [19 * P, 21 * P] }), lane, 0, [20, 19, 21, 18, 22, 17, 23, 24, 25, 26, 27, 28]],
    ["nothing before a lane shifted later", at(P), lane, -2 * P, range(0, 7)],
    ["nothing of a lane that has ended", at(20 * P), 10 * P, 0, []],
    ["up to the last page of a lane ending soon", at(8 * P), 10 * P - 100, 0, [8, 7, 9, 6, 5]],
    ["a shorter lane's loop pages only where it has them", at(0, { loop: [8 * P, 30 * P] }), 10 * P, 0, range(0, 9)],
  ])("holds %s", (_name, want, laneFrames, offset, pages) => {
    expect(wantedPages(want, laneFrames, offset, rate)).toEqual(pages);
  });
});

describe("PageBook", () => {
  const laneA: PagedLane = { lane: 0, laneFrames: 100 * P, rate };
  const laneB: PagedLane = { lane: 1, laneFrames: 100 * P, rate };

  function opened(...lanes: PagedLane[]): PageBook {
    const book = new PageBook();
    for (const lane of lanes) {
      book.open(lane.lane);
      book.settled(lane.lane, 0);
    }
    return book;
  }

  function planFor(book: PageBook, want: Want, lanes: readonly PagedLane[]) {
    book.setWant(want);
    return book.plan(lanes)!;
  }

  it("plans nothing until the page has said where the listener is", () => {
    expect(opened(laneA).plan([laneA])).toBeNull();
  });

  it.each([
    ["the heard lane first, its first two pages urgent", [1], ["1:20!", "0:20", "1:19!", "0:19", "1:21", "0:21"]],
    ["the lanes in their order when both are heard", [0, 1], ["0:20!", "1:20!", "0:19!", "1:19!", "0:21", "1:21"]],
    ["the lanes in their order and none urgent when none is heard", [], ["0:20", "1:20", "0:19", "1:19", "0:21", "1:21"]],
  ])("fetches by turns, nearest the playhead first: %s", (_name, heard, first) => {
    const plan = planFor(opened(laneA, laneB), at(20 * P, { heard }), [laneA, laneB]);
    expect(plan.fetch.slice(0, 6).map(({ lane, index, urgent }) => `${lane}:${index}${urgent ? "!" : ""}`)).toEqual(first);
    expect(plan.fetch).toHaveLength(24);
    expect(plan.evict).toEqual([]);
  });

  it("fetches neither held pages nor those on their way, and ranks urgency among all the wanted pages", () => {
    const book = opened(laneA);
    book.hold(0, 20);
    book.loading(0, 19);
    const plan = planFor(book, at(20 * P, { heard: [0] }), [laneA]);
    expect(plan.fetch.map(({ index, urgent }) => [index, urgent])).toEqual([21, 18, 22, 17, 23, 24, 25, 26, 27, 28].map((index) => [index, false]));
  });

  it.each([
    ["a seek far away evicts every held page", at(20 * P), at(60 * P), range(18, 22), [18, 19, 20, 21, 22]],
    ["a step forward evicts the pages fallen behind", at(20 * P), at(23 * P), range(18, 22), [18, 19]],
    ["a loop keeps its start while the playhead moves on", at(30 * P, { loop: [30 * P, 31 * P] }), at(60 * P, { loop: [30 * P, 31 * P] }), range(29, 32), [29, 32]],
    ["a narrow window keeps its pages", at(20 * P, { window: [21 * P, 22 * P] }), at(60 * P, { window: [21 * P, 22 * P] }), range(20, 23), [20, 23]],
  ])("%s", (_name, before, after, held, evicted) => {
    const book = opened(laneA);
    book.setWant(before);
    for (const index of held) expect(book.arrived(laneA, index)).toBe(true);
    const plan = planFor(book, after, [laneA]);
    expect(plan.evict).toEqual(evicted.map((index) => ({ lane: 0, index })));
    for (const index of held) expect(book.holds(0, index)).toBe(!evicted.includes(index));
  });

  it("evicts the first page like any other, and leaves a lane not planned for alone", () => {
    const book = opened(laneA, laneB);
    book.hold(0, 0);
    book.hold(1, 0);
    const plan = planFor(book, at(60 * P), [laneB]);
    expect(plan.evict).toEqual([{ lane: 1, index: 0 }]);
    expect(book.holds(0, 0)).toBe(true);
  });

  it.each([
    ["kept while still wanted", at(20 * P), at(21 * P), 20, true],
    ["dropped once a seek has moved away", at(20 * P), at(60 * P), 20, false],
    ["kept when a loop wants it though the playhead moved away", at(20 * P), at(60 * P, { loop: [20 * P, 21 * P] }), 20, true],
    ["kept for a lane shifted to where the playhead went", at(20 * P), at(60 * P, { offsets: { 0: -40 * P } }), 20, true],
  ])("a page fetched for one want and arriving under the next is %s", (_name, asked, now, index, kept) => {
    const book = opened(laneA);
    book.setWant(asked);
    book.loading(0, index);
    book.setWant(now);
    expect(book.arrived(laneA, index)).toBe(kept);
    book.settled(0, index);
    expect(book.holds(0, index)).toBe(kept);
  });

  it("drops a page that is already held", () => {
    const book = opened(laneA);
    book.setWant(at(20 * P));
    expect(book.arrived(laneA, 20)).toBe(true);
    expect(book.arrived(laneA, 20)).toBe(false);
    expect(book.holds(0, 20)).toBe(true);
  });

  it("drops every page before any want", () => {
    expect(opened(laneA).arrived(laneA, 0)).toBe(false);
  });
});
