// The two background passes over whole lanes: the lanes' pictures (with the
// integrated loudness of the lanes asked for) and the difference's pictures
// and depth. Each waits, stretch by stretch, for playback's urgent pages,
// and a newer request stops the older run of its pass at its next stretch.
//   pictures(laneIds, measured)   one pass over every lane, replying "views" per lane and "loudness"
//   difference(request)           one pass over Δ, replying "views" with key "difference"; null stops it
//   currentDifference             the latest request, which the analyses of Δ read
// The entry routes "pictures" and "difference" here.

import type { DepthRun, DifferenceRequest, PostReply, WorkerReply } from "../lib/messages/pageMessages";
import { PAGE_FRAMES } from "../lib/core/pcmFormat";
import { ViewBuilder } from "../lib/views/viewBuilder";
import { PYRAMID_BLOCK } from "../lib/dsp/pyramid";
import { differenceEnergies, differenceInto } from "../lib/dsp/difference";
import { PageLoudness } from "../lib/dsp/integratedLoudness";
import type { Background } from "./background";
import type { Lane, Lanes } from "./lanes";
import type { FetchGate } from "./pageFetch";
import { PASS_FRAMES, type HeldStretch, type Stretches } from "./stretches";

// The passes turn a stretch into floats this many frames at a time, into
// scratch arrays of this size: a stretch's worth of floats per channel and
// lane was over twenty MiB of the renderer for two stereo lanes.
const CHUNK_FRAMES = PAGE_FRAMES;

// The fit views are copied out whole, every column, a few times a second
// and once complete, not with every stretch; the pyramid's blocks and the
// depth, only the stretch's new ones, go with every message.
const VIEWS_EVERY_MS = 300;

export interface PassParts {
  lanes: Lanes;
  stretches: Stretches;
  gate: FetchGate;
  background: Background;
  post: PostReply;
}

export class Passes {
  private picturesRun = 0;
  private differenceRun = 0;
  private latestDifference: DifferenceRequest | null = null;
  private readonly viewsPosted = new WeakMap<ViewBuilder, number>();

  constructor(private readonly parts: PassParts) {}

  get currentDifference(): DifferenceRequest | null {
    return this.latestDifference;
  }

  pictures(laneIds: number[], measured: number[]) {
    void this.parts.background.run(this.picturesPass(laneIds, measured));
  }

  difference(request: DifferenceRequest | null) {
    void this.parts.background.run(this.differencePass(request));
  }

  // One pass over each lane in order, the lanes' requests for each stretch
  // made together, so every picture fills in at the same pace. The same pass
  // measures the integrated loudness of the lanes named in `measured`, from
  // all their channels.
  private async picturesPass(laneIds: number[], measured: number[]) {
    const { lanes, stretches, gate } = this.parts;
    const generation = ++this.picturesRun;
    const passes = laneIds
      .map((id) => lanes.get(id))
      .filter((lane): lane is Lane => !!lane && !!lane.format)
      .map((lane) => ({
        lane,
        builder: new ViewBuilder(lane.format!.laneFrames),
        channel: new Float32Array(CHUNK_FRAMES),
        loudness: measured.includes(lane.lane) ? new PageLoudness(lane.format!) : null,
      }));
    const longest = Math.max(0, ...passes.map(({ lane }) => lane.format!.laneFrames));
    for (let start = 0; start < longest; start += PASS_FRAMES) {
      await gate.quiet();
      if (generation !== this.picturesRun) return;
      for (const ahead of [start, start + PASS_FRAMES]) for (const pass of passes) stretches.prefetch(pass.lane, ahead, PASS_FRAMES);
      await Promise.all(
        passes.map(async (pass) => {
          const format = pass.lane.format!;
          if (start >= format.laneFrames || pass.lane.failed) return;
          try {
            const stretch = await stretches.hold(pass.lane, start, Math.min(PASS_FRAMES, format.laneFrames - start));
            try {
              if (generation !== this.picturesRun) return;
              for (let at = 0; at < stretch.frames; at += CHUNK_FRAMES) {
                const count = Math.min(CHUNK_FRAMES, stretch.frames - at);
                stretch.fill(at, count, 1, [pass.channel]);
                pass.builder.push(pass.channel.subarray(0, count));
              }
              if (stretch.range) pass.loudness?.push(stretch.range.buffer, stretch.range.frames);
            } finally {
              stretch.release();
            }
          } catch (error) {
            lanes.fail(pass.lane, error);
            return;
          }
          const done = pass.builder.done();
          this.postViews({ type: "views", key: pass.lane.lane, generation, views: this.viewsDue(pass.builder, done), blocks: pass.builder.takeBlocks(), done, frames: format.laneFrames });
          if (done && pass.loudness) this.parts.post({ type: "loudness", lane: pass.lane.lane, lufs: pass.loudness.integrated() });
        }),
      );
      if (generation !== this.picturesRun) return;
    }
  }

  // Δ = A·gA − B·gB per sample, as the worklet forms it, over the whole
  // timeline: its pictures, and per block the energies its depth is read from.
  private async differencePass(request: DifferenceRequest | null) {
    const { lanes, stretches, gate } = this.parts;
    const generation = ++this.differenceRun;
    this.latestDifference = request;
    if (!request) return;
    const a = lanes.get(request.a);
    const b = lanes.get(request.b);
    if (!a?.format || !b?.format) return;
    const channels = Math.max(a.format.channels, b.format.channels);
    const length = Math.max(a.format.laneFrames - request.shiftA.frames, b.format.laneFrames - request.shiftB.frames, 1);
    const builder = new ViewBuilder(length);
    const left = Array.from({ length: channels }, () => new Float32Array(CHUNK_FRAMES));
    const right = Array.from({ length: channels }, () => new Float32Array(CHUNK_FRAMES));
    const channel0 = new Float32Array(CHUNK_FRAMES);
    // The depth counts only where both lanes have audio: past the shorter
    // lane's end (or before a shifted lane's start) the difference is the other
    // lane alone, which says nothing about how the two differ.
    const overlapFrom = Math.max(0, -request.shiftA.frames, -request.shiftB.frames);
    const overlapTo = Math.min(a.format.laneFrames - request.shiftA.frames, b.format.laneFrames - request.shiftB.frames);
    let depthFrom = 0;
    for (let start = 0; start < length; start += PASS_FRAMES) {
      const count = Math.min(PASS_FRAMES, length - start);
      await gate.quiet();
      if (generation !== this.differenceRun) return;
      for (const ahead of [start, start + PASS_FRAMES]) {
        stretches.prefetch(a, ahead + request.shiftA.frames, Math.min(PASS_FRAMES, length - ahead));
        stretches.prefetch(b, ahead + request.shiftB.frames, Math.min(PASS_FRAMES, length - ahead));
      }
      let held: [HeldStretch, HeldStretch];
      try {
        held = await stretches.holdBoth(a, start + request.shiftA.frames, b, start + request.shiftB.frames, count);
      } catch (error) {
        lanes.fail(a, error);
        return;
      }
      const [stretchA, stretchB] = held;
      if (generation !== this.differenceRun) {
        stretchA.release();
        stretchB.release();
        return;
      }
      const blocks = Math.ceil(count / PYRAMID_BLOCK);
      const depth: DepthRun = { from: depthFrom, difference: new Float64Array(blocks), reference: new Float64Array(blocks), nonzero: new Uint8Array(blocks), samples: new Float64Array(blocks) };
      // CHUNK_FRAMES is a whole number of blocks, so no block spans two chunks.
      for (let at = 0; at < count; at += CHUNK_FRAMES) {
        const frames = Math.min(CHUNK_FRAMES, count - at);
        stretchA.fill(at, frames, request.shiftA.polarity, left);
        stretchB.fill(at, frames, request.shiftB.polarity, right);
        const heardA = left.map((channel) => channel.subarray(0, frames));
        const heardB = right.map((channel) => channel.subarray(0, frames));
        for (let block = at / PYRAMID_BLOCK; block < Math.ceil((at + frames) / PYRAMID_BLOCK); block++) {
          const from = Math.max(block * PYRAMID_BLOCK, overlapFrom - start) - at;
          const to = Math.min((block + 1) * PYRAMID_BLOCK, count, overlapTo - start) - at;
          if (to <= from) continue;
          const energies = differenceEnergies(heardA, request.gainA, heardB, request.gainB, from, to);
          depth.samples[block] = (to - from) * channels;
          depth.difference[block] = energies.difference;
          depth.reference[block] = energies.reference;
          depth.nonzero[block] = energies.nonzero ? 1 : 0;
        }
        differenceInto(channel0, heardA[0], request.gainA, heardB[0], request.gainB, 0, frames);
        builder.push(channel0.subarray(0, frames));
      }
      stretchA.release();
      stretchB.release();
      depthFrom += blocks;
      const done = builder.done();
      this.postViews({ type: "views", key: "difference", generation: request.generation, views: this.viewsDue(builder, done), blocks: builder.takeBlocks(), depth, done, frames: length });
    }
  }

  private viewsDue(builder: ViewBuilder, done: boolean) {
    const now = performance.now();
    if (!done && now - (this.viewsPosted.get(builder) ?? -Infinity) < VIEWS_EVERY_MS) return undefined;
    this.viewsPosted.set(builder, now);
    return builder.views();
  }

  // The views and blocks are fresh copies: moved, not copied again.
  private postViews(reply: Extract<WorkerReply, { type: "views" }>) {
    const { views, blocks, depth } = reply;
    const moved: ArrayBuffer[] = [blocks.min, blocks.max, blocks.squares].map((array) => array.buffer as ArrayBuffer);
    if (views) moved.push(...[views.peaks.min, views.peaks.max, views.loudness].map((array) => array.buffer as ArrayBuffer));
    if (depth) moved.push(...[depth.difference, depth.reference, depth.nonzero, depth.samples].map((array) => array.buffer as ArrayBuffer));
    this.parts.post(reply, [...new Set(moved)]);
  }
}
