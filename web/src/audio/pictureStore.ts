// The background pictures as the page worker's passes fill them in: one per
// lane and one for the difference, each of one generation, each done or
// still drawing; and the difference's energies per block beside them.
//   store.start()                      asks the worker for every lane's pass (once)
//   store.requestDifference(request)   a new difference generation; its pass starts with the lanes'
//   store.receive(key, reply)          one "views" reply, for a lane's label or "difference"
//   store.complete()                   every lane's pictures, and the difference's once asked, are done

import type { LaneLabel } from "../lib/core/lanes";
import type { DifferenceRequest, WorkerReply, WorkerRequest } from "../lib/messages/pageMessages";
import { Pyramid } from "../lib/dsp/pyramid";
import { VIEW_COLUMNS, type LaneViews } from "../lib/views/laneViews";
import { blocksAtGain, viewsAtGain } from "../lib/views/pictureGain";
import { withDepthRun, type DepthBlocks } from "./depthBlocks";
import { LANE_IDS } from "./earlyStart";
import type { LaneSource } from "./laneSource";

// What a lane with no samples yet draws: silence in every column.
export const EMPTY_VIEWS: LaneViews = { peaks: { min: new Float32Array(VIEW_COLUMNS), max: new Float32Array(VIEW_COLUMNS) }, loudness: new Float32Array(VIEW_COLUMNS) };

// One lane's (or the difference's) pictures as they fill in.
export interface PictureState {
  views: LaneViews;
  pyramid: Pyramid;
  frames: number;
  done: boolean;
  generation: number;
  // For the difference: the request it answers (which shifts, which gains).
  request?: DifferenceRequest;
}

export type PictureKey = LaneLabel | "difference";

const PROGRESS_EVERY_MS = 250;

export class PictureStore {
  readonly pictures = new Map<PictureKey, PictureState>();
  private depthBlocks: DepthBlocks | null = null;
  private started = false;
  private differenceGeneration = 0;
  private differenceRequest: DifferenceRequest | undefined;
  private progressAt = -Infinity;
  private progressTimer: ReturnType<typeof setTimeout> | null = null;

  // `changed` is told when pictures arrive (a few times a second at most
  // while a pass runs) and when the difference is asked for anew.
  constructor(
    private readonly lanes: readonly LaneSource[],
    private readonly toWorker: (request: WorkerRequest) => void,
    private readonly changed: () => void,
  ) {}

  // The difference's energies per block, for its current generation.
  get depth(): DepthBlocks | null {
    return this.depthBlocks;
  }

  // The pass takes a core for a second or more, so the page starts it
  // once the workbench has shown.
  start(): void {
    if (this.started) return;
    this.started = true;
    this.toWorker({
      type: "pictures",
      lanes: this.lanes.map(({ label }) => LANE_IDS[label]),
      loudness: this.lanes.filter(({ measureLoudness }) => measureLoudness).map(({ label }) => LANE_IDS[label]),
    });
    if (this.differenceGeneration > 0) this.toWorker({ type: "difference", request: this.differenceRequest ?? null });
  }

  // Returns the new generation, which the difference's pictures will carry.
  requestDifference(request: Omit<DifferenceRequest, "generation"> | null): number {
    this.differenceGeneration++;
    // The old difference is not what Δ now plays.
    this.pictures.delete("difference");
    this.depthBlocks = null;
    this.differenceRequest = request ? { ...request, generation: this.differenceGeneration } : undefined;
    // Asked for before the lanes' pass has started, the difference's pass
    // starts with it: the two read the same stretches of A and B together,
    // each fetched once, only while they keep pace.
    if (this.started) this.toWorker({ type: "difference", request: this.differenceRequest ?? null });
    this.changed();
    return this.differenceGeneration;
  }

  receive(key: PictureKey, received: Extract<WorkerReply, { type: "views" }>): void {
    // A pass from before compensation changed draws nothing.
    if (key === "difference" && received.generation !== this.differenceGeneration) return;
    const reply = this.atLaneGain(key, received);
    let state = this.pictures.get(key);
    if (!state || state.generation !== reply.generation || state.frames !== reply.frames) {
      state = { views: reply.views ?? EMPTY_VIEWS, pyramid: new Pyramid(reply.frames), frames: reply.frames, done: false, generation: reply.generation, request: key === "difference" ? this.differenceRequest : undefined };
      this.pictures.set(key, state);
      if (key === "difference") this.depthBlocks = null;
    }
    state.pyramid.add(reply.blocks);
    this.pictures.set(key, { ...state, views: reply.views ?? state.views, done: reply.done });
    if (reply.depth) this.depthBlocks = withDepthRun(this.depthBlocks, reply.depth, reply.frames);
    this.progressed(reply.done);
  }

  // A lane's pictures are kept at the gain it is drawn at; the difference's
  // are formed with the gains already.
  private atLaneGain(key: PictureKey, reply: Extract<WorkerReply, { type: "views" }>): Extract<WorkerReply, { type: "views" }> {
    const gain = key === "difference" ? 1 : (this.lanes.find(({ label }) => label === key)?.pictureGain ?? 1);
    if (gain === 1) return reply;
    return { ...reply, views: reply.views && viewsAtGain(reply.views, gain), blocks: blocksAtGain(reply.blocks, gain) };
  }

  complete(): boolean {
    return this.lanes.every(({ label }) => this.pictures.get(label)?.done) && (this.differenceGeneration === 0 || this.pictures.get("difference")?.done === true);
  }

  // A pass's progress is shown a few times a second and at its end:
  // redrawing every display at each stretch cost the page's thread more
  // than the pass cost the worker.
  private progressed(done: boolean): void {
    const now = performance.now();
    if (done || now - this.progressAt >= PROGRESS_EVERY_MS) {
      if (this.progressTimer !== null) clearTimeout(this.progressTimer);
      this.progressTimer = null;
      this.progressAt = now;
      this.changed();
    } else if (this.progressTimer === null) {
      this.progressTimer = setTimeout(() => this.progressed(true), PROGRESS_EVERY_MS - (now - this.progressAt));
    }
  }
}
