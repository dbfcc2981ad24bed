// Channel 0 of the lanes' pages, fetched from the page worker for drawing
// zoomed windows, and the difference formed from them.
//   pages.samples(label, from, to)             a lane's frames from..to, or null while they are fetched
//   pages.differenceSamples(request, from, to) the difference a request forms, timeline frames from..to
//   pages.columns(label, from, to, n)          a zoomed window's columns from the pages' fine pyramids
//   pages.differenceColumns(request, frames, from, to, n)  the same for the difference
//   pages.receive(reply)                       one "viewPage" reply
// Each page's fine pyramid is built once, as it arrives (the difference's
// when first drawn), so that every zoom move between two fine blocks and
// two lane blocks per column reads a few entries a column, not the samples.

import type { LaneLabel } from "../lib/core/lanes";
import { PAGE_FRAMES, type PageFormat } from "../lib/core/pcmFormat";
import { differenceInto } from "../lib/dsp/difference";
import { pagedColumns, pagePyramid } from "../lib/dsp/pagedPyramid";
import type { Columns, Pyramid } from "../lib/dsp/pyramid";
import type { DifferenceRequest, WorkerReply, WorkerRequest } from "../lib/messages/pageMessages";
import { LANE_IDS } from "./earlyStart";

export interface Samples {
  base: number;
  data: Float32Array;
}

// Pages kept on the page's side for drawing zoomed windows, per lane.
const VIEW_PAGES_KEPT = 24;

export class ViewPages {
  private readonly pages = new Map<number, Map<number, Float32Array>>();
  private readonly pyramids = new Map<number, Map<number, Pyramid>>();
  // The difference's page pyramids by "generation/index", oldest first.
  private readonly differencePyramids = new Map<string, Pyramid>();
  // "lane/index" of the pages asked for and not yet come.
  private readonly asked = new Set<string>();

  // `formats` fills in as the lanes' formats become known; `changed` is
  // told when a page arrives.
  constructor(
    private readonly formats: Partial<Record<LaneLabel, PageFormat>>,
    private readonly labelOf: ReadonlyMap<number, LaneLabel>,
    private readonly toWorker: (request: WorkerRequest) => void,
    private readonly changed: () => void,
  ) {}

  receive(reply: Extract<WorkerReply, { type: "viewPage" }>): void {
    let pages = this.pages.get(reply.lane);
    if (!pages) this.pages.set(reply.lane, (pages = new Map()));
    let pyramids = this.pyramids.get(reply.lane);
    if (!pyramids) this.pyramids.set(reply.lane, (pyramids = new Map()));
    pages.set(reply.index, reply.channel);
    pyramids.set(reply.index, pagePyramid(reply.channel));
    this.asked.delete(`${reply.lane}/${reply.index}`);
    while (pages.size > VIEW_PAGES_KEPT) {
      const oldest = pages.keys().next().value!;
      pages.delete(oldest);
      pyramids.delete(oldest);
    }
    this.changed();
  }

  // Null when a column would cover less than two fine blocks, or while a
  // page is missing (`samples` asks for it).
  columns(label: LaneLabel, from: number, to: number, n: number): Columns | null {
    const format = this.formats[label];
    const pyramids = this.pyramids.get(LANE_IDS[label]);
    if (!format || !pyramids) return null;
    return pagedColumns(from, to, n, PAGE_FRAMES, format.laneFrames, (index) => pyramids.get(index));
  }

  // The difference of `frames` timeline frames: each of its pages is formed
  // once from the lanes' pages, while they are at hand.
  differenceColumns(request: DifferenceRequest, frames: number, from: number, to: number, n: number): Columns | null {
    return pagedColumns(from, to, n, PAGE_FRAMES, frames, (index) => {
      const key = `${request.generation}/${index}`;
      const kept = this.differencePyramids.get(key);
      if (kept) return kept;
      const samples = this.differenceSamples(request, index * PAGE_FRAMES, Math.min(frames, (index + 1) * PAGE_FRAMES));
      if (!samples) return undefined;
      const pyramid = pagePyramid(samples.data);
      this.differencePyramids.set(key, pyramid);
      while (this.differencePyramids.size > VIEW_PAGES_KEPT) this.differencePyramids.delete(this.differencePyramids.keys().next().value!);
      return pyramid;
    });
  }

  // The frames the lane has of from..to; a missing page is asked for once.
  samples(label: LaneLabel, from: number, to: number): Samples | null {
    const lane = LANE_IDS[label];
    const format = this.formats[label];
    if (!format) return null;
    const start = Math.max(0, from);
    const end = Math.min(format.laneFrames, to);
    if (end <= start) return { base: start, data: new Float32Array(0) };
    const first = Math.floor(start / PAGE_FRAMES);
    const last = Math.floor((end - 1) / PAGE_FRAMES);
    const pages = this.pages.get(lane);
    const missing: number[] = [];
    for (let index = first; index <= last; index++) if (!pages?.has(index)) missing.push(index);
    if (missing.length > 0) {
      const wanted = missing.filter((index) => !this.asked.has(`${lane}/${index}`));
      wanted.forEach((index) => this.asked.add(`${lane}/${index}`));
      if (wanted.length > 0) this.toWorker({ type: "viewPages", lane, indices: wanted });
      return null;
    }
    const data = new Float32Array(end - start);
    for (let index = first; index <= last; index++) {
      const page = pages!.get(index)!;
      const pageStart = index * PAGE_FRAMES;
      const from = Math.max(start, pageStart);
      const to = Math.min(end, pageStart + page.length);
      data.set(page.subarray(from - pageStart, to - pageStart), from - start);
    }
    return { base: start, data };
  }

  // Each lane's frames are read at its shift, its polarity folded into its
  // gain; frames before a lane's start or past its end are silence.
  differenceSamples(request: DifferenceRequest, from: number, to: number): Samples | null {
    const start = Math.max(0, Math.floor(from));
    const end = Math.max(start, Math.ceil(to));
    const { shiftA, shiftB } = request;
    const a = this.samples(this.labelOf.get(request.a)!, start + shiftA.frames, end + shiftA.frames);
    const b = this.samples(this.labelOf.get(request.b)!, start + shiftB.frames, end + shiftB.frames);
    if (!a || !b) return null;
    const data = new Float32Array(end - start);
    const gainA = request.gainA * shiftA.polarity;
    const gainB = request.gainB * shiftB.polarity;
    differenceInto(data, a.data, gainA, b.data, gainB, 0, data.length, start + shiftA.frames - a.base, start + shiftB.frames - b.base);
    return { base: start, data };
  }
}
