// Which pages playback keeps: the decisions, with no fetch and no message
// sent, so that they can be tried without a browser. PlaybackPages asks them
// and does the fetching and the telling.
//   wantedPages(want, laneFrames, offset, rate) -> a lane's page indices to hold, nearest the playhead first
//   PageBook                        the want, and per lane the pages held in the worklet and those on their way
//     plan(lanes)                   -> the held pages to evict and the missing ones in the order to fetch
//     arrived(lane, index)          -> whether a fetched page is held, or dropped as no longer wanted

import type { Want } from "../lib/messages/pageMessages";
import { PAGE_FRAMES } from "../lib/core/pcmFormat";

// About 3 s behind the playhead and 12 s ahead kept every lane playing
// through seeks and switches in the measurements, at a few MiB per lane.
export const BEHIND_SECONDS = 3;
export const AHEAD_SECONDS = 12;
// A visible window wider than this is drawn from the pyramid, not pages.
export const WINDOW_PAGES_MAX = 8;
// A heard lane's first pages in this order (the one at the playhead and the
// next) are urgent: fetched past the concurrency limit, and the background
// passes wait for them.
export const URGENT_RANK = 2;

export function wantedPages(want: Want, laneFrames: number, offset: number, rate: number): number[] {
  const pages = Math.ceil(laneFrames / PAGE_FRAMES);
  const wanted = new Map<number, number>();
  const behind = Math.round(BEHIND_SECONDS * rate);
  const ahead = Math.round(AHEAD_SECONDS * rate);
  const addRange = (from: number, to: number, priority: number) => {
    const first = Math.max(0, Math.floor((from + offset) / PAGE_FRAMES));
    const last = Math.min(pages - 1, Math.floor((to + offset) / PAGE_FRAMES));
    const at = want.playhead + offset;
    for (let index = first; index <= last; index++) {
      // The page that holds the playhead first, wherever in it the playhead is.
      const start = index * PAGE_FRAMES;
      const distance = priority + (at >= start && at < start + PAGE_FRAMES ? 0 : Math.abs(start - at));
      const before = wanted.get(index);
      if (before === undefined || distance < before) wanted.set(index, distance);
    }
  };
  addRange(want.playhead - behind, want.playhead + ahead, 0);
  if (want.loop) {
    const [start, end] = want.loop;
    addRange(start, Math.min(end, start + ahead), 0);
    addRange(Math.max(start, end - behind), end, 0);
  }
  if (want.window && want.window[1] - want.window[0] <= WINDOW_PAGES_MAX * PAGE_FRAMES) {
    addRange(want.window[0], want.window[1], ahead);
  }
  return [...wanted.entries()].sort((x, y) => x[1] - y[1] || x[0] - y[0]).map(([index]) => index);
}

// A lane playback can page: its length and rate are known and it has not failed.
export interface PagedLane {
  lane: number;
  laneFrames: number;
  rate: number;
}

export interface PageRef {
  lane: number;
  index: number;
}

export interface PageFetch extends PageRef {
  urgent: boolean;
}

export interface PagePlan {
  // Held pages no longer wanted, already forgotten here: the worklet is to drop them.
  evict: PageRef[];
  // Wanted pages neither held nor on their way, in the order to fetch them.
  fetch: PageFetch[];
}

interface LanePages {
  // Sent to the worklet and not evicted since.
  held: Set<number>;
  // Being fetched.
  loading: Set<number>;
}

export class PageBook {
  private current: Want | null = null;
  private readonly lanes = new Map<number, LanePages>();

  get want(): Want | null {
    return this.current;
  }

  setWant(want: Want) {
    this.current = want;
  }

  // A lane starts with its first page on the way: that page tells its format.
  open(lane: number) {
    this.lanes.set(lane, { held: new Set(), loading: new Set([0]) });
  }

  loading(lane: number, index: number) {
    this.pagesOf(lane).loading.add(index);
  }

  // The fetch of a page has ended, with the page or without.
  settled(lane: number, index: number) {
    this.pagesOf(lane).loading.delete(index);
  }

  // A page sent to the worklet whatever the want: a lane's first.
  hold(lane: number, index: number) {
    this.pagesOf(lane).held.add(index);
  }

  holds(lane: number, index: number): boolean {
    return this.pagesOf(lane).held.has(index);
  }

  // A fetched page is held when it is still wanted (a seek may have moved on
  // while it loaded) and not held already; otherwise it is dropped and its
  // buffer filled again.
  arrived(lane: PagedLane, index: number): boolean {
    const want = this.current;
    const pages = this.pagesOf(lane.lane);
    const stillWanted = want !== null && wantedPages(want, lane.laneFrames, want.offsets[lane.lane] ?? 0, lane.rate).includes(index);
    if (!stillWanted || pages.held.has(index)) return false;
    pages.held.add(index);
    return true;
  }

  // Null until the page has said where the listener is.
  plan(lanes: readonly PagedLane[]): PagePlan | null {
    const want = this.current;
    if (!want) return null;
    const evict: PageRef[] = [];
    const queue: PageFetch[][] = [];
    for (const lane of lanes) {
      const pages = this.pagesOf(lane.lane);
      const wanted = wantedPages(want, lane.laneFrames, want.offsets[lane.lane] ?? 0, lane.rate);
      const keep = new Set(wanted);
      for (const index of [...pages.held]) {
        if (keep.has(index)) continue;
        pages.held.delete(index);
        evict.push({ lane: lane.lane, index });
      }
      const isHeard = (want.heard ?? []).includes(lane.lane);
      queue.push(
        wanted
          .map((index, rank) => ({ lane: lane.lane, index, urgent: isHeard && rank < URGENT_RANK }))
          .filter(({ index }) => !pages.held.has(index) && !pages.loading.has(index)),
      );
    }
    // Lanes take turns, the heard ones first, so every lane gets the page at
    // the playhead first.
    const heard = new Set(want.heard ?? []);
    queue.sort((x, y) => Number(heard.has(y[0]?.lane ?? -1)) - Number(heard.has(x[0]?.lane ?? -1)));
    const fetch: PageFetch[] = [];
    for (let rank = 0; queue.some((list) => rank < list.length); rank++) {
      for (const list of queue) if (rank < list.length) fetch.push(list[rank]);
    }
    return { evict, fetch };
  }

  private pagesOf(lane: number): LanePages {
    let pages = this.lanes.get(lane);
    if (!pages) {
      pages = { held: new Set(), loading: new Set() };
      this.lanes.set(lane, pages);
    }
    return pages;
  }
}
