// Sample-locked multi-lane player: the page thread's half of the one
// AudioWorklet (the Mixer), which plays every lane from integer pages on
// one timeline so that lanes cannot drift apart. It only sends commands and
// reads the worklet's events; no sample passes through it. Positions are
// seconds of audio on A's timeline.
//
// Shown equals heard: the worklet reports, for every start, wrap and stall,
// which context frame plays which timeline frame; the position is read
// from those at the context's time less its output latency. Until a new
// run has been heard, the position shows where it was sent.

import { toggleSwitchTarget, type LaneLabel, type LaneShift, type PlayLabel } from "../lib/core/lanes";
import type { EngineCommand, EngineEvent, FadeShape, Term } from "../lib/engine/mixer";
import type { Want } from "../lib/messages/pageMessages";
import { clamp, effectiveLoop, orderRegion, playOffset, RENDER_QUANTUM_FRAMES, wrapIntoLoop, type Region } from "../lib/core/playhead";
import type { TimeWindow } from "../lib/core/timeWindow";
import { News } from "../lib/core/news";

export type LaneGains = Partial<Record<LaneLabel, number>>;

// How a switch from one label to another fades: the session's choice (what
// is compared, whether blind), not the player's, so each switch is given it.
export type FadePolicy = (from: PlayLabel, to: PlayLabel) => FadeShape;

// What the player tells its subscribers: playback reached the end (or a
// seek to it), buffering began or ended, playback started from a new place,
// a switch reached the audio thread after the frame it named, playback was
// stopped (by whoever stopped it).
export type EngineNews = "ended" | "buffering" | "moved" | "late" | "stopped";

export interface EngineClock {
  readonly currentTime: number;
  readonly sampleRate: number;
  // Absent in some browsers; then nothing is subtracted.
  readonly outputLatency?: number;
  // The device's buffering; absent in some browsers.
  readonly baseLatency?: number;
  resume(): Promise<void>;
}

export interface EngineLane {
  label: LaneLabel;
  lane: number;
  frames: number;
}

export type Send = (command: EngineCommand, transfer?: Transferable[]) => void;

interface Segment {
  seq: number;
  contextFrame: number;
  timelineFrame: number;
  running: boolean;
}

// A switch is named this far ahead of the clock, so that it reaches the
// audio thread before its frame. The audio thread renders a device buffer
// (baseLatency, 10 ms in headless Chromium) at a time, so the clock the page
// reads can trail it by that much: named on the clock's frame, 1 to 8 of
// 200 switches (idle, with the page busy, or with both cores saturated)
// arrived after it, by at most 512 frames at 44.1 and 48 kHz and 1,024 at
// 96 kHz, about 10.7 ms. 30 ms, or three device buffers where they are
// longer, is about three times the worst seen.
const SWITCH_LEAD_SECONDS = 0.03;

export function switchLeadFrames(rate: number, baseLatency = 0): number {
  const seconds = Math.max(SWITCH_LEAD_SECONDS, 3 * (baseLatency > 0 ? baseLatency : 0));
  return Math.ceil((seconds * rate) / RENDER_QUANTUM_FRAMES) * RENDER_QUANTUM_FRAMES;
}

export class PlaybackEngine {
  readonly rate: number;
  private readonly ctx: EngineClock;
  private readonly lanes: Map<LaneLabel, EngineLane>;
  private readonly send: Send;
  private readonly voices = new Map<PlayLabel, Term[]>();
  private readonly shifts = new Map<LaneLabel, LaneShift>();
  private liveLabel: PlayLabel = "A";
  private playing = false;
  private pausePos = 0;
  private seq = 0;
  // Where the current run was sent from, shown until it is heard.
  private sentFrom = 0;
  private segments: Segment[] = [];
  private buffering = false;
  private region: Region | null = null;
  private looping = false;
  private late = 0;
  private readonly news = new News<Record<EngineNews, []>>();

  constructor(options: { ctx: EngineClock; send: Send; lanes: EngineLane[]; gains: LaneGains }) {
    this.ctx = options.ctx;
    this.rate = options.ctx.sampleRate;
    this.send = options.send;
    this.lanes = new Map(options.lanes.map((lane) => [lane.label, lane]));
    for (const lane of options.lanes) {
      const gain = options.gains[lane.label] ?? 1;
      this.voices.set(lane.label, [{ lane: lane.lane, gain }]);
      this.shifts.set(lane.label, { frames: 0, polarity: 1 });
    }
    this.send({ type: "voice", terms: this.voices.get("A") ?? [], at: 0, shape: "power" });
    this.sendEnd();
  }

  on(news: EngineNews, listener: () => void): void {
    this.news.on(news, listener);
  }

  off(news: EngineNews, listener: () => void): void {
    this.news.off(news, listener);
  }

  hasLane(label: LaneLabel): boolean {
    return this.lanes.has(label);
  }

  // The timeline length of a lane: its frames less the frames compensation skips.
  private laneLength(label: LaneLabel): number {
    const lane = this.lanes.get(label)!;
    return Math.max(0, lane.frames - this.shifts.get(label)!.frames);
  }

  private durationFrames(): number {
    return Math.max(0, ...[...this.lanes.keys()].map((label) => this.laneLength(label)));
  }

  private shortestFrames(): number {
    return Math.min(...[...this.lanes.keys()].map((label) => this.laneLength(label)));
  }

  private sendEnd() {
    this.send({ type: "end", frames: this.durationFrames() });
  }

  duration(): number {
    return this.durationFrames() / this.rate;
  }

  live(): PlayLabel {
    return this.liveLabel;
  }

  isPlaying(): boolean {
    return this.playing;
  }

  isBuffering(): boolean {
    return this.playing && this.buffering;
  }

  // The context frame being heard now.
  private heardFrame(): number {
    const latency = this.ctx.outputLatency !== undefined && this.ctx.outputLatency > 0 ? this.ctx.outputLatency : 0;
    return (this.ctx.currentTime - latency) * this.rate;
  }

  position(): number {
    if (!this.playing) return this.pausePos;
    const heard = this.heardFrame();
    let segment: Segment | null = null;
    for (let i = this.segments.length - 1; i >= 0; i--) {
      if (this.segments[i].contextFrame <= heard) {
        segment = this.segments[i];
        break;
      }
    }
    if (segment === null || segment.seq !== this.seq) return this.sentFrom / this.rate;
    let frame = segment.timelineFrame + (segment.running ? heard - segment.contextFrame : 0);
    // The worklet wraps at the loop's end as this does; a busy page may not
    // have read the segments of the latest wraps yet.
    const loop = this.loop();
    if (loop !== null) {
      const start = Math.round(loop.start * this.rate);
      const end = Math.round(loop.end * this.rate);
      if (end > start && segment.timelineFrame < end && frame >= end) frame = start + ((frame - start) % (end - start));
    }
    return clamp(frame, 0, this.durationFrames()) / this.rate;
  }

  loop(): Region | null {
    return effectiveLoop(this.region, this.looping, this.shortestFrames() / this.rate);
  }

  getRegion(): Region | null {
    return this.region;
  }

  isLooping(): boolean {
    return this.looping;
  }

  private sendLoop() {
    const loop = this.loop();
    this.send({ type: "loop", loop: loop === null ? null : [Math.round(loop.start * this.rate), Math.round(loop.end * this.rate)] });
  }

  setRegion(a: number, b: number): void {
    const shown = this.position();
    this.region = orderRegion(a, b, this.duration());
    this.sendLoop();
    if (this.playing && this.looping) this.restartFrom(shown);
  }

  toggleLoop(): void {
    if (this.region === null) return;
    const shown = this.position();
    this.looping = !this.looping;
    this.sendLoop();
    if (this.playing) this.restartFrom(shown);
  }

  clearRegion(): void {
    const shown = this.position();
    const wasLooping = this.looping;
    this.region = null;
    this.looping = false;
    this.sendLoop();
    if (this.playing && wasLooping) this.restartFrom(shown);
  }

  play(): void {
    if (this.playing) return;
    if (this.pausePos >= this.duration()) this.pausePos = 0;
    // The context is created without a user gesture and may start suspended.
    void this.ctx.resume();
    this.startAt(this.pausePos);
  }

  stop(returnToStart: boolean): void {
    if (!this.playing) {
      if (returnToStart) this.pausePos = 0;
      return;
    }
    const current = this.position();
    this.send({ type: "stop", seq: ++this.seq });
    this.playing = false;
    this.pausePos = returnToStart ? 0 : current;
    this.news.tell("stopped");
  }

  togglePlay(returnToStart: boolean): void {
    if (this.playing) this.stop(returnToStart);
    else this.play();
  }

  seek(t: number): void {
    const target = clamp(t, 0, this.duration());
    if (!this.playing) {
      this.pausePos = target;
      return;
    }
    if (target === this.duration()) {
      this.send({ type: "stop", seq: ++this.seq });
      this.playing = false;
      this.pausePos = target;
      this.news.tell("ended");
      return;
    }
    this.startAt(target);
  }

  step(delta: number): void {
    this.seek(this.position() + delta);
  }

  rewind(): void {
    this.seek(0);
  }

  // The frame a switch named now takes effect on.
  private switchFrame(): number {
    return this.playing ? Math.ceil(this.ctx.currentTime * this.rate) + switchLeadFrames(this.rate, this.ctx.baseLatency) : 0;
  }

  // Switches heard later than the frame they named (each still heard at once).
  lateSwitches(): number {
    return this.late;
  }

  switchTo(label: PlayLabel, fade: FadePolicy): void {
    if (label === this.liveLabel || !this.voices.has(label)) return;
    const outgoing = this.liveLabel;
    this.liveLabel = label;
    this.send({ type: "voice", terms: this.voices.get(label)!, at: this.switchFrame(), shape: fade(outgoing, label) });
  }

  toggleSwitch(fade: FadePolicy): void {
    this.switchTo(toggleSwitchTarget(this.liveLabel), fade);
  }

  // What a label plays: X's lane, or Δ's two. New terms for the live label
  // are faded to over the crossfade, so a listener cannot hear whether they
  // changed.
  setVoice(label: PlayLabel, terms: Term[], shape: FadeShape = "power"): void {
    this.voices.set(label, terms);
    if (label === this.liveLabel) this.send({ type: "voice", terms, at: this.switchFrame(), shape });
  }

  hasVoice(label: PlayLabel): boolean {
    return this.voices.has(label);
  }

  // Compensation: the lane's sample for timeline frame t is its sample at
  // t + frames, times polarity. Nothing is copied; the worklet reads its
  // pages at the new offset from the next quantum on.
  setShift(label: LaneLabel, shift: LaneShift): void {
    const lane = this.lanes.get(label);
    if (!lane) return;
    this.shifts.set(label, shift);
    this.send({ type: "shift", lane: lane.lane, offset: shift.frames, polarity: shift.polarity });
    this.sendEnd();
    if (this.region !== null) this.region = orderRegion(this.region.start, this.region.end, this.duration());
    this.sendLoop();
    if (!this.playing) this.pausePos = Math.min(this.pausePos, this.duration());
  }

  shift(label: LaneLabel): LaneShift {
    return this.shifts.get(label) ?? { frames: 0, polarity: 1 };
  }

  handle(event: EngineEvent): void {
    switch (event.type) {
      case "segment":
        if (event.seq !== this.seq) return;
        this.segments.push(event);
        // The last few suffice: older ones lie further back than any latency.
        if (this.segments.length > 64) this.segments.splice(0, this.segments.length - 64);
        return;
      case "buffering":
        this.buffering = event.on;
        this.news.tell("buffering");
        return;
      case "ended":
        if (event.seq !== this.seq || !this.playing) return;
        this.playing = false;
        this.pausePos = this.duration();
        this.news.tell("ended");
        return;
      case "late":
        this.late++;
        this.news.tell("late");
        return;
      default:
        return;
    }
  }

  // The pages the worker should hold for this state and the visible window.
  want(window: TimeWindow | null): Want {
    const loop = this.loop();
    const offsets: Record<number, number> = {};
    for (const [label, lane] of this.lanes) offsets[lane.lane] = this.shifts.get(label)!.frames;
    return {
      playhead: Math.round(this.position() * this.rate),
      loop: loop === null ? null : [Math.round(loop.start * this.rate), Math.round(loop.end * this.rate)],
      window: window === null ? null : [Math.floor(window.start * this.rate), Math.ceil(window.end * this.rate)],
      offsets,
      heard: (this.voices.get(this.liveLabel) ?? []).map((term) => term.lane),
    };
  }

  // A restart after a loop change: from the shown position, moved into the
  // loop now in force when it lies past that loop's end.
  private restartFrom(shown: number): void {
    const loop = this.loop();
    this.seek(loop === null ? shown : wrapIntoLoop(shown, loop));
  }

  // Every lane plays from one timeline frame: the offset wrapped into the
  // loop in force.
  private startAt(offset: number): void {
    const from = playOffset(offset, this.loop());
    this.seq++;
    this.sentFrom = Math.round(from * this.rate);
    this.send({ type: "play", seq: this.seq, from: this.sentFrom });
    this.playing = true;
    this.news.tell("moved");
  }
}
