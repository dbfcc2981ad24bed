// The messages between the page and its page worker, and the page sets the
// worker keeps for playback.
//   WorkerRequest / WorkerReply     the two directions
//   wantedPages(want, laneFrames, offset, rate) -> page indices to hold, nearest the playhead first
//   DAMAGED_TEXT(label)             the message for a damaged playback copy

import type { LaneViews } from "../views/laneViews";
import type { LaneShift } from "../core/lanes";
import type { PageFormat } from "../core/pcmFormat";
import { PAGE_FRAMES } from "../core/pcmFormat";
import type { BlockRun } from "../views/viewBuilder";
import type { SpectrogramReply, SpectrogramRequest, SpectrumReply, SpectrumRequest } from "../views/analysisJobs";

// Where the listener is, in timeline frames: pages around these are held.
export interface Want {
  playhead: number;
  loop: [number, number] | null;
  window: [number, number] | null;
  offsets: Record<number, number>;
  // The lanes any sound depends on now: their pages come first.
  heard?: number[];
}

export interface DifferenceRequest {
  a: number;
  b: number;
  gainA: number;
  gainB: number;
  shiftA: LaneShift;
  shiftB: LaneShift;
  generation: number;
}

export type WorkerRequest =
  | { type: "open"; lanes: { lane: number; audio: string }[] }
  | { type: "want"; want: Want }
  | { type: "recycle"; buffer: ArrayBuffer }
  // `loudness`: the lanes whose integrated loudness the pass measures too.
  | { type: "pictures"; lanes: number[]; loudness: number[] }
  | { type: "difference"; request: DifferenceRequest | null }
  | { type: "viewPages"; lane: number; indices: number[] }
  | { type: "spectrum"; request: SpectrumRequest }
  | { type: "spectrogram"; request: SpectrogramRequest };

export interface DepthRun {
  from: number;
  difference: Float64Array;
  reference: Float64Array;
  nonzero: Uint8Array;
  // Samples (frames × channels) each block's energies were summed over: only
  // those where both lanes have audio.
  samples: Float64Array;
}

export type WorkerReply =
  // Sent once, as the worker starts running.
  | { type: "started" }
  | { type: "format"; lane: number; format: PageFormat }
  | { type: "page"; lane: number; index: number; buffer: ArrayBuffer; frames: number }
  | { type: "evict"; lane: number; index: number }
  | { type: "failed"; lane: number; failure: "damaged" | "fetch" | "decode"; text: string }
  // Views are left out between copies; the last ones stand until then.
  | { type: "views"; key: number | "difference"; generation: number; views?: LaneViews; blocks: BlockRun; depth?: DepthRun; done: boolean; frames: number }
  | { type: "viewPage"; lane: number; index: number; channel: Float32Array }
  // A lane's integrated loudness once its pass has read it all (null: below the gate).
  | { type: "loudness"; lane: number; lufs: number | null }
  // Every wanted page has been sent (true) or some are still loading (false).
  | { type: "idle"; idle: boolean }
  | { type: "spectrum"; reply: SpectrumReply }
  | { type: "spectrogram"; reply: SpectrogramReply };

export function damagedText(label: string): string {
  return `Lane ${label}'s playback copy is damaged: run \`quellmark-compare cache clear\` and start again.`;
}

// About 3 s behind the playhead and 12 s ahead kept every lane playing
// through seeks and switches in the measurements, at a few MiB per lane.
export const BEHIND_SECONDS = 3;
export const AHEAD_SECONDS = 12;
// A visible window wider than this is drawn from the pyramid, not pages.
export const WINDOW_PAGES_MAX = 8;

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
