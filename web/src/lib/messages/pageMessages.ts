// The messages between the page and its page worker.
//   WorkerRequest / WorkerReply     the two directions
//   Want                            where the listener is: the worker keeps the pages around it
//   PageFailure                     why a lane's pages stopped: "damaged", "fetch" or "decode"
//   PostReply                       how a part of the worker sends a reply

import type { LaneViews } from "../views/laneViews";
import type { LaneShift } from "../core/lanes";
import type { PageFormat } from "../core/pcmFormat";
import type { BlockRun } from "../views/viewBuilder";
import type { SpectrogramReply, SpectrogramRequest, SpectrumReply, SpectrumRequest } from "../views/analysisJobs";

// Where the listener is, in timeline frames: pages around these are held.
export interface Want {
  playhead: number;
  loop: [number, number] | null;
  window: [number, number] | null;
  // Per lane: its shift in frames, added to a timeline frame to find the lane's own.
  offsets: Record<number, number>;
  // The lanes any sound depends on now: their pages come first.
  heard?: number[];
}

// What stopped a lane's pages: the program found its playback copy damaged
// or gone (its answer's text says what to run), a page could not be
// fetched, or what came back is not a page.
export type PageFailure = "damaged" | "missing" | "fetch" | "decode";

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
  // Sent once: the lanes, and the access token every request of the worker carries.
  | { type: "open"; token: string | null; lanes: { lane: number; audio: string }[] }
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
  | { type: "failed"; lane: number; failure: PageFailure; text: string }
  // Views are left out between copies; the last ones stand until then.
  | { type: "views"; key: number | "difference"; generation: number; views?: LaneViews; blocks: BlockRun; depth?: DepthRun; done: boolean; frames: number }
  | { type: "viewPage"; lane: number; index: number; channel: Float32Array }
  // A lane's integrated loudness once its pass has read it all (null: below the gate).
  | { type: "loudness"; lane: number; lufs: number | null }
  // Every wanted page has been sent (true) or some are still loading (false).
  | { type: "idle"; idle: boolean }
  | { type: "spectrum"; reply: SpectrumReply }
  | { type: "spectrogram"; reply: SpectrogramReply };

// The worker's parts send through this, moving the buffers named in `transfer`.
export type PostReply = (reply: WorkerReply, transfer?: Transferable[]) => void;
