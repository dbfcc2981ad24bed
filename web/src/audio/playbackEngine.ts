// Sample-locked multi-lane player: every lane runs from the same offset,
// started in the same instant, and only the per-lane gains decide which one
// is heard.
//   new PlaybackEngine(ctx, bufferA, bufferB, gains, bufferSrc?)
//     gains: linear gain per label (missing labels play at 1)
//   queries:    duration(), live(), isPlaying(), position(), loop(), getRegion(), isLooping()
//   operations: setRegion(a, b), toggleLoop(), clearRegion(), play(), stop(returnToStart),
//               togglePlay(returnToStart), seek(t), step(delta), rewind(), switchTo(label),
//               toggleSwitch()
//   onEnded:    called when playback reaches the end (the shell refreshes its mirrors)
// All positions are seconds of audio. Runs on the page's script thread only.
//
// When the loop is switched off, or the region is cleared or replaced, while
// playback runs, the new run starts from the position the listener sees (the
// wrapped one inside the loop), so the playhead never jumps to where the
// unwrapped run would have been.
//
// Shown equals heard: every run starts its sources from the offset they
// really play from (wrapped into the loop in force), and all sources of a run
// share one start time a short lead ahead of the clock, which is also the
// time the playhead counts from.
//
// Lanes: each label owns one gain node and a list of feeds, the buffers its
// sources play, all started together. Today every lane has one feed, its own
// decoded buffer; a lane that plays another lane's buffer under its own
// label, or several feeds summed into its gain, only needs a different list.

import { CROSSFADE_SECONDS, equalPowerCurves, scaleCurves, type FadeCurves } from "../lib/fadeCurves";
import { LANE_ORDER, toggleSwitchTarget, type LaneLabel } from "../lib/lanes";
import { clamp, effectiveLoop, orderRegion, playOffset, runPosition, startLead, wrapIntoLoop, type Region } from "../lib/playhead";
import type { AudioBufferLike, AudioContextLike, BufferSourceLike, GainNodeLike } from "./webAudio";

export type LaneGains = Partial<Record<LaneLabel, number>>;

// One buffer a lane plays; a run gives every feed its own source.
export interface LaneFeed {
  buffer: AudioBufferLike;
}

export class PlaybackEngine {
  readonly ctx: AudioContextLike;
  readonly buffers: Map<LaneLabel, AudioBufferLike>;
  readonly laneIds: LaneLabel[];
  readonly longest: LaneLabel;
  readonly laneGain: Map<LaneLabel, number>;
  readonly gains: Map<LaneLabel, GainNodeLike>;
  readonly laneFade: Map<LaneLabel, FadeCurves>;
  readonly feeds: Map<LaneLabel, LaneFeed[]>;
  sources: Map<LaneLabel, BufferSourceLike[]> | null = null;
  liveLabel: LaneLabel = "A";
  playing = false;
  pausePos = 0;
  startedAt = 0;
  startOffset = 0;
  generation = 0;
  region: Region | null = null;
  looping = false;
  onEnded: (() => void) | null = null;

  constructor(
    ctx: AudioContextLike,
    bufferA: AudioBufferLike,
    bufferB: AudioBufferLike,
    gains: LaneGains,
    bufferSrc?: AudioBufferLike | null,
  ) {
    this.ctx = ctx;
    this.buffers = new Map<LaneLabel, AudioBufferLike>([
      ["A", bufferA],
      ["B", bufferB],
    ]);
    if (bufferSrc) this.buffers.set("SRC", bufferSrc);
    this.laneIds = LANE_ORDER.filter((label) => this.buffers.has(label));
    this.feeds = new Map(this.laneIds.map((label) => [label, [{ buffer: this.buffers.get(label)! }]]));

    let longest = this.laneIds[0];
    for (const label of this.laneIds) {
      if (this.buffers.get(label)!.duration > this.buffers.get(longest)!.duration) longest = label;
    }
    this.longest = longest;

    const curves = equalPowerCurves();
    this.laneGain = new Map();
    this.gains = new Map();
    this.laneFade = new Map();
    for (const label of this.laneIds) {
      const gain = gains[label] ?? 1;
      this.laneGain.set(label, gain);
      this.laneFade.set(label, scaleCurves(curves, gain));
      const node = ctx.createGain();
      node.gain.value = label === this.liveLabel ? gain : 0;
      node.connect(ctx.destination);
      this.gains.set(label, node);
    }
  }

  duration(): number {
    return this.buffers.get(this.longest)!.duration;
  }

  private shortest(): number {
    return Math.min(...this.laneIds.map((label) => this.buffers.get(label)!.duration));
  }

  live(): LaneLabel {
    return this.liveLabel;
  }

  isPlaying(): boolean {
    return this.playing;
  }

  position(): number {
    if (!this.playing) return this.pausePos;
    return runPosition(this.startOffset, this.ctx.currentTime - this.startedAt, this.loop(), this.duration());
  }

  loop(): Region | null {
    return effectiveLoop(this.region, this.looping, this.shortest());
  }

  getRegion(): Region | null {
    return this.region;
  }

  isLooping(): boolean {
    return this.looping;
  }

  setRegion(a: number, b: number): void {
    const shown = this.position();
    this.region = orderRegion(a, b, this.duration());
    if (this.playing && this.looping) this.restartFrom(shown);
  }

  toggleLoop(): void {
    if (this.region === null) return;
    const shown = this.position();
    this.looping = !this.looping;
    if (this.playing) this.restartFrom(shown);
  }

  clearRegion(): void {
    const shown = this.position();
    const wasLooping = this.looping;
    this.region = null;
    this.looping = false;
    if (this.playing && wasLooping) this.restartFrom(shown);
  }

  play(): void {
    if (this.playing) return;
    if (this.pausePos >= this.duration()) this.pausePos = 0;
    // The context is created without a user gesture and may start suspended.
    void this.ctx.resume();
    this.startSources(this.pausePos);
    this.playing = true;
  }

  stop(returnToStart: boolean): void {
    if (!this.playing) {
      if (returnToStart) this.pausePos = 0;
      return;
    }
    const current = this.position();
    this.teardownSources();
    this.playing = false;
    this.pausePos = returnToStart ? 0 : current;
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
      this.teardownSources();
      this.playing = false;
      this.pausePos = target;
      this.onEnded?.();
      return;
    }
    this.startSources(target);
  }

  step(delta: number): void {
    this.seek(this.position() + delta);
  }

  rewind(): void {
    this.seek(0);
  }

  switchTo(label: LaneLabel): void {
    if (label === this.liveLabel || !this.buffers.has(label)) return;
    const outgoing = this.liveLabel;
    this.liveLabel = label;
    const now = this.ctx.currentTime;
    const incomingGain = this.gains.get(label)!.gain;
    const outgoingGain = this.gains.get(outgoing)!.gain;
    if (this.playing) {
      for (const param of [incomingGain, outgoingGain]) {
        param.cancelScheduledValues(now);
        param.setValueAtTime(param.value, now);
      }
      incomingGain.setValueCurveAtTime(this.laneFade.get(label)!.up, now, CROSSFADE_SECONDS);
      outgoingGain.setValueCurveAtTime(this.laneFade.get(outgoing)!.down, now, CROSSFADE_SECONDS);
      return;
    }
    incomingGain.cancelScheduledValues(now);
    incomingGain.setValueAtTime(this.laneGain.get(label)!, now);
    outgoingGain.cancelScheduledValues(now);
    outgoingGain.setValueAtTime(0, now);
  }

  toggleSwitch(): void {
    this.switchTo(toggleSwitchTarget(this.liveLabel));
  }

  // A restart after a loop change: from the shown position, moved into the
  // loop now in force when it lies past that loop's end. A restart that lands
  // on the very end finishes playback rather than starting lanes that have
  // nothing left to play.
  private restartFrom(shown: number): void {
    const loop = this.loop();
    this.seek(loop === null ? shown : wrapIntoLoop(shown, loop));
  }

  // Starts a run from `offset`, as heard: the sources begin at the offset
  // wrapped into the loop in force, so `startOffset` is that wrapped offset.
  startSources(offset: number): void {
    this.teardownSources();
    const generation = ++this.generation;
    const now = this.ctx.currentTime;
    const when = now + startLead(this.ctx.sampleRate, this.ctx.baseLatency);
    const loop = this.loop();
    const from = playOffset(offset, loop);
    const sources = new Map<LaneLabel, BufferSourceLike[]>();
    for (const label of this.laneIds) {
      const gainNode = this.gains.get(label)!;
      // This also cuts short a crossfade in progress.
      gainNode.gain.cancelScheduledValues(now);
      gainNode.gain.setValueAtTime(label === this.liveLabel ? this.laneGain.get(label)! : 0, now);
      const laneSources: BufferSourceLike[] = [];
      for (const feed of this.feeds.get(label)!) {
        const source = this.ctx.createBufferSource();
        source.buffer = feed.buffer;
        if (loop !== null) {
          source.loop = true;
          source.loopStart = loop.start;
          source.loopEnd = loop.end;
        }
        source.connect(gainNode);
        if (label === this.longest && laneSources.length === 0) source.onended = () => this.handleEnded(generation);
        // One `when` for every source of the run, however long this loop
        // takes: the lanes start on the same frame and stay sample-locked.
        if (from < feed.buffer.duration) source.start(when, from);
        laneSources.push(source);
      }
      sources.set(label, laneSources);
    }
    this.sources = sources;
    this.startedAt = when;
    this.startOffset = from;
  }

  teardownSources(): void {
    if (this.sources === null) return;
    this.generation++;
    for (const source of [...this.sources.values()].flat()) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // A lane that was never started cannot be stopped; it is silent anyway.
      }
      source.disconnect();
    }
    this.sources = null;
  }

  private handleEnded(generation: number): void {
    if (generation !== this.generation) return;
    this.playing = false;
    this.pausePos = this.duration();
    this.sources = null;
    this.onEnded?.();
  }
}
