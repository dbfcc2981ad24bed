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

import { CROSSFADE_SECONDS, equalPowerCurves, scaleCurves, type FadeCurves } from "../lib/fadeCurves";
import { LANE_ORDER, toggleSwitchTarget, type LaneLabel } from "../lib/lanes";
import { clamp, effectiveLoop, orderRegion, runPosition, wrapIntoLoop, type Region } from "../lib/playhead";
import type { AudioBufferLike, AudioContextLike, BufferSourceLike, GainNodeLike } from "./webAudio";

export type LaneGains = Partial<Record<LaneLabel, number>>;

export class PlaybackEngine {
  readonly ctx: AudioContextLike;
  readonly buffers: Map<LaneLabel, AudioBufferLike>;
  readonly laneIds: LaneLabel[];
  readonly longest: LaneLabel;
  readonly laneGain: Map<LaneLabel, number>;
  readonly gains: Map<LaneLabel, GainNodeLike>;
  readonly laneFade: Map<LaneLabel, FadeCurves>;
  sources: Map<LaneLabel, BufferSourceLike> | null = null;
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

  startSources(offset: number): void {
    this.teardownSources();
    const generation = ++this.generation;
    const now = this.ctx.currentTime;
    const loop = this.loop();
    const sources = new Map<LaneLabel, BufferSourceLike>();
    // One uninterrupted pass with one `now` and one offset: the lanes begin
    // at the same context time and stay sample-locked.
    for (const label of this.laneIds) {
      const buffer = this.buffers.get(label)!;
      const source = this.ctx.createBufferSource();
      source.buffer = buffer;
      if (loop !== null) {
        source.loop = true;
        source.loopStart = loop.start;
        source.loopEnd = loop.end;
      }
      const gainNode = this.gains.get(label)!;
      source.connect(gainNode);
      gainNode.gain.cancelScheduledValues(now);
      gainNode.gain.setValueAtTime(label === this.liveLabel ? this.laneGain.get(label)! : 0, now);
      if (label === this.longest) source.onended = () => this.handleEnded(generation);
      if (offset < buffer.duration) source.start(now, offset);
      sources.set(label, source);
    }
    this.sources = sources;
    this.startedAt = now;
    this.startOffset = offset;
  }

  teardownSources(): void {
    if (this.sources === null) return;
    this.generation++;
    for (const source of this.sources.values()) {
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
