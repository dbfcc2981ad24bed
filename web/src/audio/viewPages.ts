// Channel 0 of the lanes' pages, fetched from the page worker for drawing
// zoomed windows, and the difference formed from them.
//   pages.samples(label, from, to)             a lane's frames from..to, or null while they are fetched
//   pages.differenceSamples(request, from, to) the difference a request forms, timeline frames from..to
//   pages.receive(reply)                       one "viewPage" reply

import type { LaneLabel } from "../lib/core/lanes";
import { PAGE_FRAMES, type PageFormat } from "../lib/core/pcmFormat";
import { differenceInto } from "../lib/dsp/difference";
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
    pages.set(reply.index, reply.channel);
    this.asked.delete(`${reply.lane}/${reply.index}`);
    while (pages.size > VIEW_PAGES_KEPT) pages.delete(pages.keys().next().value!);
    this.changed();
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
