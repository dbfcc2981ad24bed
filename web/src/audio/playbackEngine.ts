// Sample-locked multi-lane player: every lane runs from the same offset,
// started in the same instant, and only the per-lane gains decide which one
// is heard.
//   new PlaybackEngine(ctx, bufferA, bufferB, gains, bufferSrc?)
//     gains: linear gain per label (missing labels play at 1)
//   queries:    duration(), live(), isPlaying(), position(), loop(), getRegion(), isLooping()
//   operations: setRegion(a, b), toggleLoop(), clearRegion(), play(), stop(returnToStart),
//               togglePlay(returnToStart), seek(t), step(delta), rewind(), switchTo(label),
//               toggleSwitch()
//   mix lanes:  addMixLane(label, feeds), setFeedGains(label, gains), replaceBuffer(label, buffer)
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
// decoded buffer. A mix lane plays other lanes' buffers under its own label,
// each feed through a gain of its own, summed into the lane's gain: X is the
// A and B buffers with only X's lane audible, Δ is A and B with B's gain
// negated. Its sources start with all the others, so it is sample-locked to
// them like any lane.

import { CROSSFADE_SECONDS, equalPowerCurves, scaleCurves, type FadeCurves } from "../lib/fadeCurves";
import { LANE_ORDER, toggleSwitchTarget, type LaneLabel, type PlayLabel } from "../lib/lanes";
import { clamp, effectiveLoop, orderRegion, playOffset, runPosition, startLead, wrapIntoLoop, type Region } from "../lib/playhead";
import type { AudioBufferLike, AudioContextLike, BufferSourceLike, GainNodeLike } from "./webAudio";

export type LaneGains = Partial<Record<LaneLabel, number>>;

// One buffer a lane plays; a run gives every feed its own source.
export interface LaneFeed {
  buffer: AudioBufferLike;
  // A mix lane's feed plays through its own gain node.
  node?: GainNodeLike;
}

export interface MixFeed {
  buffer: AudioBufferLike;
  gain: number;
}

export class PlaybackEngine {
  readonly ctx: AudioContextLike;
  readonly buffers: Map<LaneLabel, AudioBufferLike>;
  readonly laneIds: PlayLabel[];
  longest: LaneLabel;
  readonly laneGain: Map<PlayLabel, number>;
  readonly gains: Map<PlayLabel, GainNodeLike>;
  readonly laneFade: Map<PlayLabel, FadeCurves>;
  readonly feeds: Map<PlayLabel, LaneFeed[]>;
  sources: Map<PlayLabel, BufferSourceLike[]> | null = null;
  liveLabel: PlayLabel = "A";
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
    const lanes = LANE_ORDER.filter((label) => this.buffers.has(label));
    this.laneIds = [...lanes];
    this.feeds = new Map(lanes.map((label) => [label, [{ buffer: this.buffers.get(label)! }]]));
    this.longest = this.findLongest();

    const curves = equalPowerCurves();
    this.laneGain = new Map();
    this.gains = new Map();
    this.laneFade = new Map();
    for (const label of lanes) {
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

  // The lane with the greatest duration; on equal durations the earlier one.
  private findLongest(): LaneLabel {
    const lanes = LANE_ORDER.filter((label) => this.buffers.has(label));
    let longest = lanes[0];
    for (const label of lanes) {
      if (this.buffers.get(label)!.duration > this.buffers.get(longest)!.duration) longest = label;
    }
    return longest;
  }

  private shortest(): number {
    return Math.min(...[...this.buffers.values()].map((buffer) => buffer.duration));
  }

  live(): PlayLabel {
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

  switchTo(label: PlayLabel): void {
    if (label === this.liveLabel || !this.gains.has(label)) return;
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

  // Adds a lane that plays the given buffers, each at its own gain, summed;
  // heard at gain 1 when live. Added while stopped, before any run needs it.
  addMixLane(label: PlayLabel, feeds: readonly MixFeed[]): void {
    if (this.gains.has(label)) return;
    const laneNode = this.ctx.createGain();
    laneNode.gain.value = 0;
    laneNode.connect(this.ctx.destination);
    const laneFeeds = feeds.map(({ buffer, gain }) => {
      const node = this.ctx.createGain();
      node.gain.value = gain;
      node.connect(laneNode);
      return { buffer, node };
    });
    this.laneIds.push(label);
    this.feeds.set(label, laneFeeds);
    this.gains.set(label, laneNode);
    this.laneGain.set(label, 1);
    this.laneFade.set(label, equalPowerCurves());
  }

  // New gains for a mix lane's feeds. While the lane is heard, each feed
  // moves over the crossfade's 10 ms from its gain to the new one on the
  // equal-power curves, even when the gain stays: a feed handed over to
  // itself swells exactly as two equal lanes crossfading would, so a
  // listener cannot hear whether the feed changed.
  setFeedGains(label: PlayLabel, gains: readonly number[]): void {
    const feeds = this.feeds.get(label);
    if (!feeds) return;
    const now = this.ctx.currentTime;
    const audible = this.playing && label === this.liveLabel;
    const { up, down } = this.laneFade.get(label)!;
    feeds.forEach((feed, index) => {
      const param = feed.node?.gain;
      const next = gains[index];
      if (!param || next === undefined) return;
      const current = param.value;
      param.cancelScheduledValues(now);
      param.setValueAtTime(current, now);
      if (!audible) {
        param.setValueAtTime(next, now);
        return;
      }
      if (current === 0 && next === 0) return;
      param.setValueCurveAtTime(up.map((rise, i) => current * down[i] + next * rise), now, CROSSFADE_SECONDS);
    });
  }

  // Puts `buffer` in place of a lane's buffer, in the lane and in every mix
  // lane that feeds on it (compensation). A running run starts again at the
  // shown position, so every lane keeps the one shared start time.
  replaceBuffer(label: LaneLabel, buffer: AudioBufferLike): void {
    const old = this.buffers.get(label);
    if (!old || old === buffer) return;
    const shown = this.position();
    this.buffers.set(label, buffer);
    for (const feeds of this.feeds.values()) {
      for (const feed of feeds) if (feed.buffer === old) feed.buffer = buffer;
    }
    this.longest = this.findLongest();
    if (this.region !== null) this.region = orderRegion(this.region.start, this.region.end, this.duration());
    if (this.playing) this.restartFrom(Math.min(shown, this.duration()));
    else this.pausePos = Math.min(this.pausePos, this.duration());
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
    const sources = new Map<PlayLabel, BufferSourceLike[]>();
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
        source.connect(feed.node ?? gainNode);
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
