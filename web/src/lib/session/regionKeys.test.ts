import { describe, expect, it } from "vitest";
import type { Region } from "../core/playhead";
import { markRegion, type RegionEdge } from "./regionKeys";

const DURATION = 20;

describe("markRegion", () => {
  it.each<[string, RegionEdge, number, Region | null, Region | null]>([
    ["start with no region runs to the end", "start", 5, null, { start: 5, end: 20 }],
    ["end with no region runs from the start", "end", 8, null, { start: 0, end: 8 }],
    ["start keeps the end after it", "start", 3, { start: 5, end: 9 }, { start: 3, end: 9 }],
    ["end keeps the start before it", "end", 12, { start: 5, end: 9 }, { start: 5, end: 12 }],
    ["start past the end begins a new region to the end", "start", 12, { start: 5, end: 9 }, { start: 12, end: 20 }],
    ["start on the end begins a new region to the end", "start", 9, { start: 5, end: 9 }, { start: 9, end: 20 }],
    ["end before the start ends a region from 0", "end", 3, { start: 5, end: 9 }, { start: 0, end: 3 }],
    ["end on the start ends a region from 0", "end", 5, { start: 5, end: 9 }, { start: 0, end: 5 }],
    ["start at the very end changes nothing", "start", 20, null, null],
    ["end at 0 changes nothing", "end", 0, { start: 5, end: 9 }, null],
    ["a playhead past the end is held to it", "end", 25, { start: 5, end: 9 }, { start: 5, end: 20 }],
    ["a negative playhead is held to 0", "start", -1, { start: 5, end: 9 }, { start: 0, end: 9 }],
  ])("%s", (_name, edge, playhead, region, expected) => {
    expect(markRegion(edge, playhead, region, DURATION)).toEqual(expected);
  });
});
