// The playback engine's audio-thread core, free of the Web Audio API so that
// it renders the same in a unit test as in the page's AudioWorklet.
//   new Mixer(post)              post(event, transfer?) sends to the page
//   mixer.handle(command)        one command or page from the page (EngineCommand)
//   mixer.render(out, frame)     fills one render quantum; `frame` is the
//                                context frame of out[·][0]
//   mixer.eachLane(visit)        every lane's share of that quantum, for the meters
//
// Every lane plays from a small cache of integer pages on one timeline (A's).
// A lane's sample for timeline frame t is its stored sample at t + offset,
// times its polarity, times 2^−(bits−1): exact in single precision, so a lane
// at unity gain is its file's samples and a compensated B = −A cancels.
// A lane's channel c plays on output c (a mono lane on the first two), or,
// when the output has fewer channels than the lane, through the downmix
// its setup carries (lib/dsp/downmix.ts), which a "mix" command changes
// while playing over a crossfade (laneMix.ts).
// What is heard is a voice: a list of terms (lane, gain) summed in single
// precision as a gain node and a mixer would. A switch to another voice
// happens on the context frame the page names, with a crossfade of
// `fadeFrames`; a bed of terms (normally none) is mixed throughout.
// When a page that the next quantum needs is missing, the timeline waits:
// the quantum is silent and the playhead does not move ("buffering").

import type { LaneVisitor, MeterCommand, MeterReport } from "./laneMeters";
import type { SampleFormat } from "../core/pcmFormat";
import { LaneMix } from "./laneMix";

export interface Term {
  lane: number;
  gain: number;
}

export type FadeShape = "gain" | "power";

export interface LaneSetup {
  lane: number;
  format: SampleFormat;
  scale: number;
  channels: number;
  frames: number;
  pageFrames: number;
  // One row of weights (one per lane channel) per output channel, for a lane
  // downmixed to the output; without it, the lane's channel c plays on
  // output c (a mono lane on the first two).
  mix?: number[][];
}

export type EngineCommand =
  // `outputs`: the output's channel count, 2 unless said.
  | { type: "lanes"; lanes: LaneSetup[]; fadeFrames: number; outputs?: number }
  | { type: "page"; lane: number; index: number; buffer: ArrayBuffer; frames: number }
  | { type: "evict"; lane: number; index: number }
  | { type: "shift"; lane: number; offset: number; polarity: 1 | -1 }
  // New downmix weights for a lane set up with `mix`.
  | { type: "mix"; lane: number; mix: number[][] }
  | { type: "voice"; terms: Term[]; at: number; shape: FadeShape }
  | { type: "bed"; terms: Term[] }
  | { type: "play"; seq: number; from: number }
  | { type: "stop"; seq: number }
  | { type: "loop"; loop: [number, number] | null }
  | { type: "end"; frames: number }
  | { type: "ping"; seq: number }
  // Handled beside the mixer, by the processor's meters.
  | MeterCommand;

// A segment says: from context frame `contextFrame` on, timeline frame
// `timelineFrame` is heard, advancing one frame per frame while `running`.
export type EngineEvent =
  | { type: "segment"; seq: number; contextFrame: number; timelineFrame: number; running: boolean }
  | { type: "buffering"; on: boolean }
  | { type: "ended"; seq: number; contextFrame: number }
  | { type: "recycle"; buffer: ArrayBuffer }
  | { type: "pong"; seq: number; underruns: number }
  // A switch that arrived after the frame it named: it is heard from
  // `heard` on, the first frame not yet rendered.
  | { type: "late"; at: number; heard: number }
  | { type: "meters"; report: MeterReport };

export type Post = (event: EngineEvent, transfer?: Transferable[]) => void;

interface Page {
  samples: Int16Array | Int32Array | Float32Array;
  frames: number;
}

interface Lane extends LaneSetup {
  pages: Map<number, Page>;
  offset: number;
  polarity: 1 | -1;
  // One quantum of the lane as heard, one array per output channel.
  scratch: Float32Array[];
  // Per output channel, the lane channel it plays (−1: none), unless mixed.
  sources: Int32Array;
  downmix: LaneMix | null;
  filled: boolean;
}

interface Fade {
  from: Term[];
  to: Term[];
  done: number;
  shape: FadeShape;
}

export const QUANTUM = 128;
export const CROSSFADE_SECONDS = 0.01;

export function crossfadeFrames(rate: number): number {
  return Math.round(CROSSFADE_SECONDS * rate);
}
export const ENGINE_PROCESSOR = "quellmark-engine";

function view(format: SampleFormat, buffer: ArrayBuffer): Page["samples"] {
  if (format === "s16") return new Int16Array(buffer, 0, buffer.byteLength >> 1);
  if (format === "s32") return new Int32Array(buffer, 0, buffer.byteLength >> 2);
  return new Float32Array(buffer, 0, buffer.byteLength >> 2);
}

// Equal gain (the two gains sum to 1) keeps a correlated pair's level
// through the fade; equal power (squares sum to 1) keeps an uncorrelated
// pair's, and adds up to +3 dB mid-fade to a correlated one.
export function fadeWeights(shape: FadeShape, done: number, length: number): [number, number] {
  const x = length > 0 ? done / length : 1;
  if (shape === "gain") return [1 - x, x];
  return [Math.sin((1 - x) * (Math.PI / 2)), Math.sin(x * (Math.PI / 2))];
}

export class Mixer {
  private lanes = new Map<number, Lane>();
  private fadeFrames = 0;
  private voice: Term[] = [];
  private pending: { terms: Term[]; at: number; shape: FadeShape }[] = [];
  private fade: Fade | null = null;
  private bed: Term[] = [];
  private running = false;
  private frame = 0;
  private seq = 0;
  private loop: [number, number] | null = null;
  private end = 0;
  private waiting = false;
  // Whether the last segment posted has the timeline moving.
  private moving = false;
  private underruns = 0;
  private startPending = false;
  // Timeline frames the last quantum played: 0 when stopped or waiting.
  private rendered = 0;
  // The first context frame not yet rendered.
  private nextFrame = 0;
  private readonly timeline = new Float64Array(QUANTUM);

  constructor(private readonly post: Post) {}

  handle(command: EngineCommand): void {
    switch (command.type) {
      case "lanes":
        this.fadeFrames = command.fadeFrames;
        for (const setup of command.lanes) {
          const outputs = Math.max(1, command.outputs ?? 2);
          this.lanes.set(setup.lane, {
            ...setup,
            pages: new Map(),
            offset: 0,
            polarity: 1,
            scratch: Array.from({ length: outputs }, () => new Float32Array(QUANTUM)),
            sources: Int32Array.from({ length: outputs }, (_, o) => (setup.channels === 1 && o < 2 ? 0 : o < setup.channels ? o : -1)),
            downmix: setup.mix ? new LaneMix(outputs, setup.channels, setup.mix) : null,
            filled: false,
          });
        }
        return;
      case "page": {
        const lane = this.lanes.get(command.lane);
        if (!lane) {
          this.post({ type: "recycle", buffer: command.buffer }, [command.buffer]);
          return;
        }
        const old = lane.pages.get(command.index);
        lane.pages.set(command.index, { samples: view(lane.format, command.buffer), frames: command.frames });
        if (old) this.post({ type: "recycle", buffer: old.samples.buffer as ArrayBuffer }, [old.samples.buffer as ArrayBuffer]);
        return;
      }
      case "evict": {
        const lane = this.lanes.get(command.lane);
        const page = lane?.pages.get(command.index);
        if (!lane || !page) return;
        lane.pages.delete(command.index);
        this.post({ type: "recycle", buffer: page.samples.buffer as ArrayBuffer }, [page.samples.buffer as ArrayBuffer]);
        return;
      }
      case "shift": {
        const lane = this.lanes.get(command.lane);
        if (lane) {
          lane.offset = command.offset;
          lane.polarity = command.polarity;
        }
        return;
      }
      case "mix":
        this.lanes.get(command.lane)?.downmix?.change(command.mix, this.running ? this.fadeFrames : 0);
        return;
      case "voice":
        if (this.running && command.at < this.nextFrame) this.post({ type: "late", at: command.at, heard: this.nextFrame });
        this.pending.push({ terms: command.terms, at: command.at, shape: command.shape });
        // Switches named while stopped take effect at once, without a fade.
        if (!this.running) this.settleSwitches();
        return;
      case "bed":
        this.bed = command.terms;
        return;
      case "play":
        this.seq = command.seq;
        this.frame = command.from;
        this.running = true;
        this.startPending = true;
        return;
      case "stop":
        this.seq = command.seq;
        this.running = false;
        this.startPending = false;
        this.fade = null;
        this.settleSwitches();
        return;
      case "loop":
        this.loop = command.loop;
        return;
      case "end":
        this.end = command.frames;
        return;
      case "ping":
        this.post({ type: "pong", seq: command.seq, underruns: this.underruns });
        return;
    }
  }

  render(out: Float32Array[], contextFrame: number): void {
    const n = out[0]?.length ?? QUANTUM;
    for (const channel of out) channel.fill(0);
    this.rendered = 0;
    this.nextFrame = contextFrame + n;
    if (!this.running) return;
    // The timeline frames of this quantum, wrapped in the loop, cut at the end.
    let count = 0;
    let frame = this.frame;
    const wraps: { at: number; to: number }[] = [];
    for (; count < n; count++) {
      if (this.loop !== null && frame >= this.loop[1] && this.loop[1] > this.loop[0]) {
        frame = this.loop[0];
        wraps.push({ at: count, to: frame });
      }
      if (this.loop === null && frame >= this.end) break;
      this.timeline[count] = frame++;
    }
    // A segment is posted whenever the timeline starts, stops or resumes
    // moving with the context's frames, so the page can tell what is heard.
    if (!this.fillLanes(count)) {
      if (!this.waiting) {
        this.waiting = true;
        this.post({ type: "buffering", on: true });
      }
      if (this.startPending || this.moving) {
        this.startPending = false;
        this.moving = false;
        this.post({ type: "segment", seq: this.seq, contextFrame, timelineFrame: this.frame, running: false });
      }
      this.underruns++;
      return;
    }
    if (this.waiting) {
      this.waiting = false;
      this.post({ type: "buffering", on: false });
    }
    if (this.startPending || !this.moving) {
      this.startPending = false;
      this.moving = true;
      this.post({ type: "segment", seq: this.seq, contextFrame, timelineFrame: this.frame, running: true });
    }
    for (const wrap of wraps) {
      this.post({ type: "segment", seq: this.seq, contextFrame: contextFrame + wrap.at, timelineFrame: wrap.to, running: true });
    }
    this.mix(out, count, contextFrame);
    this.rendered = count;
    this.frame = frame;
    if (count < n) {
      this.running = false;
      this.post({ type: "ended", seq: this.seq, contextFrame: contextFrame + count });
    }
  }

  // Lanes any sound depends on now: the voice, a fade's two, the bed, and
  // any switch still waiting for its frame.
  private lanesInUse(): Set<number> {
    const used = new Set<number>();
    const add = (terms: Term[]) => terms.forEach((term) => used.add(term.lane));
    add(this.voice);
    add(this.bed);
    if (this.fade) add(this.fade.from);
    for (const next of this.pending) add(next.terms);
    return used;
  }

  // Every lane's share of the quantum last rendered, heard or not, at unity
  // gain, on the output channels it plays on (a mono lane on the first two,
  // a downmixed lane as downmixed: as heard);
  // silence when nothing played, or where a lane has no audio or its page
  // is not held (a lane not heard never makes the timeline wait).
  eachLane(visit: LaneVisitor): void {
    for (const lane of this.lanes.values()) {
      const ready = this.rendered > 0 && (lane.filled || this.fillLane(lane, this.rendered));
      if (!ready) for (const channel of lane.scratch) channel.fill(0);
      visit(lane.lane, lane.scratch, ready ? this.rendered : QUANTUM);
    }
  }

  private fillLanes(count: number): boolean {
    for (const lane of this.lanes.values()) lane.filled = false;
    for (const id of this.lanesInUse()) {
      const lane = this.lanes.get(id);
      if (lane && !this.fillLane(lane, count)) return false;
    }
    return true;
  }

  private fillLane(lane: Lane, count: number): boolean {
    const { scratch, sources, downmix } = lane;
    const outputs = scratch.length;
    const factor = lane.scale * lane.polarity;
    let index = -1;
    let page: Page | undefined;
    for (let j = 0; j < count; j++) {
      const at = this.timeline[j] + lane.offset;
      if (at < 0 || at >= lane.frames) {
        for (let o = 0; o < outputs; o++) scratch[o][j] = 0;
        continue;
      }
      const wanted = Math.floor(at / lane.pageFrames);
      if (wanted !== index) {
        index = wanted;
        page = lane.pages.get(index);
        if (!page) return false;
      }
      const within = at - index * lane.pageFrames;
      if (within >= page!.frames) return false;
      const base = within * lane.channels;
      const samples = page!.samples;
      if (downmix !== null) {
        downmix.frame(samples, base, factor, scratch, j);
      } else {
        for (let o = 0; o < outputs; o++) scratch[o][j] = sources[o] < 0 ? 0 : samples[base + sources[o]] * factor;
      }
    }
    downmix?.advance(count);
    lane.filled = true;
    return true;
  }

  private addTerms(out: Float32Array[], terms: Term[], j: number, weight: number): void {
    for (const term of terms) {
      const lane = this.lanes.get(term.lane);
      if (!lane || !lane.filled) continue;
      const coefficient = Math.fround(term.gain * weight);
      if (coefficient === 0) continue;
      for (let c = 0; c < out.length && c < lane.scratch.length; c++) {
        out[c][j] += Math.fround(lane.scratch[c][j] * coefficient);
      }
    }
  }

  private settleSwitches(): void {
    while (this.pending.length > 0) {
      this.voice = this.pending.shift()!.terms;
      this.fade = null;
    }
  }

  private mix(out: Float32Array[], count: number, contextFrame: number): void {
    for (let j = 0; j < count; j++) {
      while (this.pending.length > 0 && this.pending[0].at <= contextFrame + j) {
        const next = this.pending.shift()!;
        // A switch during a fade fades from the lane that was coming in.
        this.fade = this.fadeFrames > 0 ? { from: this.fade ? this.fade.to : this.voice, to: next.terms, done: 0, shape: next.shape } : null;
        this.voice = next.terms;
      }
      this.addTerms(out, this.bed, j, 1);
      if (this.fade) {
        const [down, up] = fadeWeights(this.fade.shape, this.fade.done, this.fadeFrames);
        this.addTerms(out, this.fade.from, j, down);
        this.addTerms(out, this.fade.to, j, up);
        if (++this.fade.done >= this.fadeFrames) this.fade = null;
      } else {
        this.addTerms(out, this.voice, j, 1);
      }
    }
  }
}
