// The region set from the keyboard, one end at a time at the playhead.
//   markRegion(edge, playhead, region, duration) -> the new region, or null to leave it as it is
// `[` marks the start and `]` the end. The other end is kept while it still
// lies on its own side of the mark; with no region, or when the mark passes
// it, the other end falls back to the timeline's start (for `]`) or end (for
// `[`), so marking a start later than the old end begins a new region there
// rather than flipping the old one. A mark that would leave no length (`[`
// at the very end, `]` at 0) changes nothing.

import { clamp, type Region } from "../core/playhead";

export type RegionEdge = "start" | "end";

export function markRegion(edge: RegionEdge, playhead: number, region: Region | null, duration: number): Region | null {
  const mark = clamp(playhead, 0, duration);
  if (edge === "start") {
    const end = region !== null && region.end > mark ? region.end : duration;
    return end > mark ? { start: mark, end } : null;
  }
  const start = region !== null && region.start < mark ? region.start : 0;
  return mark > start ? { start, end: mark } : null;
}
