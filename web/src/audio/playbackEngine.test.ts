import { describe, expect, it } from "vitest";
import { FakeAudioContext } from "../../test/fakeAudioContext";
import { PlaybackEngine, switchLeadFrames, type FadePolicy, type LaneGains } from "./playbackEngine";
import type { LaneLabel } from "../lib/core/lanes";

// The fade these tests switch with: the player plays whatever shape it is given.
const POWER: FadePolicy = () => "power";

// At 1,280 Hz one render quantum lasts exactly 0.1 s, so the clock stops
// on round times. Every sample tells its lane and frame: A plays frame i as
// i + 1, B as −(i + 1), SRC as 32767 − i.
const RATE = 1280;
const FADE = 64;
const LEAD = switchLeadFrames(RATE);
const ID: Record<LaneLabel, number> = { A: 0, B: 1, SRC: 2 };
const VALUE: Record<LaneLabel, (i: number) => number> = { A: (i) => i + 1, B: (i) => -(i + 1), SRC: (i) => 32767 - i };

function setup(durations: { A: number; B: number; SRC?: number }, gains: LaneGains = {}) {
  const ctx = new FakeAudioContext(RATE);
  const labels = (["A", "B", "SRC"] as const).filter((label) => durations[label] !== undefined);
  const lanes = labels.map((label) => {
    const frames = Math.round(durations[label]! * RATE);
    return { label, lane: ID[label], frames, samples: Int16Array.from({ length: frames }, (_, i) => VALUE[label](i)), channels: 1, bits: 16 };
  });
  ctx.feed(lanes, 1000, FADE);
  const engine = new PlaybackEngine({ ctx, send: ctx.send, lanes, gains });
  ctx.handle = (event) => engine.handle(event);
  let ended = 0;
  engine.on("ended", () => ended++);
  return { ctx, engine, endedCount: () => ended };
}

// The lane and frame of an output sample.
function heardAt(ctx: FakeAudioContext, frame: number): { label: LaneLabel | null; frame: number } {
  const value = Math.round(ctx.output[0][frame] * 32768);
  if (value === 0) return { label: null, frame: -1 };
  if (value < 0) return { label: "B", frame: -value - 1 };
  if (value > 16000) return { label: "SRC", frame: 32767 - value };
  return { label: "A", frame: value - 1 };
}

// The last sample rendered against the shown position, in seconds.
function heardAndShown(ctx: FakeAudioContext, engine: PlaybackEngine): [number, number] {
  const last = heardAt(ctx, Math.round(ctx.currentTime * RATE) - 1);
  return [Math.round(((last.frame + 1) / RATE) * 1e6) / 1e6, Math.round(engine.position() * 1e6) / 1e6];
}

const near = (values: number[]) => values.map((v) => Math.round(v * 1e9) / 1e9);

describe("PlaybackEngine switching", () => {
  it("switches at once while stopped", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.switchTo("B", POWER);
    expect(engine.live()).toBe("B");
    engine.play();
    ctx.runTo(0.2);
    expect(heardAt(ctx, 0)).toEqual({ label: "B", frame: 0 });
  });

  it.each([
    ["the live lane", "A"],
    ["SRC without a source", "SRC"],
  ] as const)("does nothing when switching to %s", (_name, label) => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    const before = ctx.commands.length;
    engine.switchTo(label, POWER);
    expect([engine.live(), ctx.commands.length]).toEqual(["A", before]);
  });

  it("crossfades from the named frame while playing, without restarting", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.play();
    ctx.runTo(1.5);
    engine.switchTo("B", POWER);
    const command = ctx.commands.at(-1)!;
    expect(command.type === "voice" && command.at).toBe(1.5 * RATE + LEAD);
    ctx.runTo(2);
    const at = 1.5 * RATE + LEAD;
    expect([heardAt(ctx, at - 1), heardAt(ctx, at + FADE)]).toEqual([
      { label: "A", frame: at - 1 },
      { label: "B", frame: at + FADE },
    ]);
    expect(ctx.commands.filter((c) => c.type === "play").length).toBe(1);
    expect(engine.position()).toBeCloseTo(2, 9);
  });

  it.each([
    { rate: 48000, base: undefined, lead: 1536 },
    { rate: 44100, base: 0.01, lead: 1408 },
    { rate: 96000, base: 0.01, lead: 2944 },
    { rate: 48000, base: 0.04, lead: 5760 },
  ])("names a switch $lead frames ahead at $rate Hz with a device buffer of $base s", ({ rate, base, lead }) => {
    expect(switchLeadFrames(rate, base)).toBe(lead);
  });

  it("tells that playback stopped only when a playing engine stops", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    let told = 0;
    engine.on("stopped", () => told++);
    engine.stop(false);
    engine.play();
    ctx.runTo(1);
    engine.stop(false);
    expect([engine.isPlaying(), engine.isBuffering(), told]).toEqual([false, false, 1]);
  });

  it("counts a switch the audio thread heard after its frame", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    let told = 0;
    engine.on("late", () => told++);
    engine.play();
    ctx.runTo(1);
    engine.switchTo("B", POWER);
    ctx.send({ type: "voice", terms: [{ lane: ID.A, gain: 1 }], at: RATE / 2, shape: "power" });
    ctx.runTo(1.5);
    expect([engine.lateSwitches(), told]).toEqual([1, 1]);
  });

  it.each([
    ["SRC", "A"],
    ["A", "B"],
    ["B", "A"],
  ] as const)("x while %s is live makes %s live", (from, to) => {
    const { engine } = setup({ A: 10, B: 10, SRC: 10 });
    engine.switchTo(from, POWER);
    engine.toggleSwitch(POWER);
    expect(engine.live()).toBe(to);
  });

  it("plays a lane at its loudness gain", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 }, { B: 0.5 });
    engine.switchTo("B", POWER);
    engine.play();
    ctx.runTo(0.1);
    expect(ctx.output[0].slice(0, 3)).toEqual([-0.5, -1, -1.5].map((v) => v / 32768));
  });
});

describe("PlaybackEngine transport", () => {
  it("starts every lane together from one offset", () => {
    const { ctx, engine } = setup({ A: 10, B: 10, SRC: 10 });
    engine.seek(3);
    ctx.runTo(7);
    engine.play();
    expect(ctx.resumed).toBe(1);
    expect(engine.position()).toBe(3);
    ctx.runTo(7.5);
    const start = 7 * RATE;
    expect(heardAt(ctx, start)).toEqual({ label: "A", frame: 3 * RATE });
    engine.switchTo("SRC", POWER);
    engine.switchTo("B", POWER);
    ctx.runTo(8);
    expect(heardAt(ctx, 8 * RATE - 1)).toEqual({ label: "B", frame: 4 * RATE - 1 });
  });

  it("stops and calls the end callback once on a seek to exactly the end", () => {
    const { ctx, engine, endedCount } = setup({ A: 10, B: 10 });
    engine.play();
    ctx.runTo(1);
    engine.seek(10);
    ctx.runTo(2);
    expect([engine.isPlaying(), engine.position(), endedCount()]).toEqual([false, 10, 1]);
  });

  it("plays to the end once, through a seek that replaced the first run", () => {
    const { ctx, engine, endedCount } = setup({ A: 10, B: 10 });
    engine.play();
    ctx.runTo(1);
    engine.seek(8);
    ctx.runTo(2.5);
    expect([engine.isPlaying(), endedCount()]).toEqual([true, 0]);
    ctx.runTo(4);
    expect([engine.isPlaying(), engine.position(), endedCount()]).toEqual([false, 10, 1]);
  });

  it("leaves a shorter lane silent past its end and still fades into it", () => {
    const { ctx, engine } = setup({ A: 10, B: 4 });
    engine.play();
    engine.seek(6);
    ctx.runTo(0.5);
    engine.switchTo("B", POWER);
    ctx.runTo(1);
    expect(ctx.output[0].slice(RATE / 2 + LEAD + FADE, RATE).every((v) => v === 0)).toBe(true);
    expect(engine.position()).toBeCloseTo(7, 9);
  });

  it("keeps a seek beyond the end while stopped at the end and plays again from 0", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.seek(12);
    expect(engine.position()).toBe(10);
    engine.play();
    ctx.runTo(0.1);
    expect(heardAt(ctx, 0)).toEqual({ label: "A", frame: 0 });
  });

  it.each([
    [false, 2.5],
    [true, 0],
  ])("stop with returnToStart %s leaves the position at %s", (returnToStart, expected) => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.play();
    ctx.runTo(2.5);
    engine.stop(returnToStart);
    expect([engine.isPlaying(), ...near([engine.position()])]).toEqual([false, expected]);
  });

  it("shows the sent position until the run is heard, then what is heard less the output latency", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    ctx.outputLatency = 0.2;
    engine.seek(3);
    engine.play();
    ctx.runTo(0.1);
    expect(engine.position()).toBe(3);
    ctx.runTo(1.2);
    expect(engine.position()).toBeCloseTo(4, 9);
  });

  it("waits, shown as buffering, while a page is missing, and the playhead waits with it", () => {
    const ctx = new FakeAudioContext(RATE);
    const samples = Int16Array.from({ length: 5 * RATE }, (_, i) => i + 1);
    const lanes = [{ label: "A" as const, lane: 0, frames: 5 * RATE, samples, channels: 1, bits: 16 }];
    ctx.feed(lanes, 1000, FADE, (_lane, index) => index === 2);
    const engine = new PlaybackEngine({ ctx, send: ctx.send, lanes, gains: {} });
    ctx.handle = (event) => engine.handle(event);
    engine.play();
    ctx.runTo(3);
    expect(engine.isBuffering()).toBe(true);
    const waiting = engine.position();
    expect(waiting).toBeLessThanOrEqual(2000 / RATE);
    ctx.runTo(3.5);
    expect(engine.position()).toBe(waiting);
    ctx.page(0, samples, 1, 1000, 2);
    ctx.runTo(4);
    expect(engine.isBuffering()).toBe(false);
    expect(engine.position()).toBeCloseTo(waiting + 0.5, 9);
    expect(heardAndShown(ctx, engine)).toEqual(near([waiting + 0.5, waiting + 0.5]));
  });

  it("holds the playhead at a seek's target while that page is still missing", () => {
    const ctx = new FakeAudioContext(RATE);
    const samples = Int16Array.from({ length: 5 * RATE }, (_, i) => i + 1);
    const lanes = [{ label: "A" as const, lane: 0, frames: 5 * RATE, samples, channels: 1, bits: 16 }];
    ctx.feed(lanes, 1000, FADE, (_lane, index) => index === 3);
    const engine = new PlaybackEngine({ ctx, send: ctx.send, lanes, gains: {} });
    ctx.handle = (event) => engine.handle(event);
    engine.play();
    ctx.runTo(1);
    engine.seek(2.5);
    ctx.runTo(2);
    expect([engine.isBuffering(), engine.position()]).toEqual([true, 2.5]);
    ctx.page(0, samples, 1, 1000, 3);
    ctx.runTo(2.5);
    expect([engine.isBuffering(), ...near([engine.position()])]).toEqual([false, 3]);
  });
});

describe("PlaybackEngine region and loop", () => {
  it("plays into a looping region, then wraps inside it, shown as heard", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.setRegion(4, 2);
    engine.toggleLoop();
    engine.play();
    const shown = [1, 3, 4.5, 7].map((t) => {
      ctx.runTo(t);
      const [heard, position] = heardAndShown(ctx, engine);
      expect(heard).toBe(position);
      return position;
    });
    expect(near(shown)).toEqual([1, 3, 2.5, 3]);
  });

  it("wraps the shown position on the loop's own count when the page has not yet read the wraps", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.setRegion(2, 2.5);
    engine.toggleLoop();
    engine.seek(2);
    engine.play();
    ctx.runTo(0.1);
    ctx.handle = () => {};
    ctx.runTo(1.7);
    expect(engine.position()).toBeCloseTo(2.2, 9);
  });

  it("never loops a region beyond the shortest lane, though looping is on", () => {
    const { ctx, engine } = setup({ A: 10, B: 4 });
    engine.setRegion(5, 8);
    engine.toggleLoop();
    engine.play();
    expect([engine.isLooping(), engine.loop()]).toEqual([true, null]);
    expect(ctx.commands.filter((c) => c.type === "loop").every((c) => c.type === "loop" && c.loop === null)).toBe(true);
  });

  it("does nothing when toggling the loop without a region", () => {
    const { engine } = setup({ A: 10, B: 10 });
    engine.toggleLoop();
    expect(engine.isLooping()).toBe(false);
  });

  it("moves a playhead past the region into it at the matching phase when the loop goes on", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.setRegion(2, 4);
    engine.play();
    ctx.runTo(5.5);
    engine.toggleLoop();
    const play = ctx.commands.at(-1)!;
    expect(play.type === "play" && play.from / RATE).toBe(3.5);
  });

  it.each([
    ["switching the loop off", (e: PlaybackEngine) => e.toggleLoop(), null],
    ["clearing the region", (e: PlaybackEngine) => e.clearRegion(), null],
    ["replacing the region", (e: PlaybackEngine) => e.setRegion(3, 9), [3 * RATE, 9 * RATE]],
  ] as const)("restarts from the wrapped position after %s", (_name, change, loop) => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.setRegion(2, 4);
    engine.toggleLoop();
    engine.play();
    ctx.runTo(6.5);
    change(engine);
    const commands = ctx.commands.slice(-2);
    expect(commands.map((c) => (c.type === "play" ? c.from / RATE : c.type === "loop" ? c.loop : c.type))).toEqual([loop, 2.5]);
    expect(engine.position()).toBeCloseTo(2.5, 9);
  });

  it("plays from the wrapped phase when stopped past the loop end", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.setRegion(1, 2);
    engine.toggleLoop();
    engine.seek(5.3);
    ctx.runTo(10);
    engine.play();
    const shown = [0, 0.5, 0.8].map((t) => {
      ctx.runTo(10 + t);
      return engine.position();
    });
    expect(near(shown)).toEqual([1.3, 1.8, 1.1]);
  });
});
