import { describe, expect, it } from "vitest";
import { equalPowerCurves } from "../lib/fadeCurves";
import { FakeAudioContext, fakeBuffer, type LogEntry } from "./fakeAudioContext";
import { PlaybackEngine, type LaneGains } from "./playbackEngine";

function setup(durations: { A: number; B: number; SRC?: number }, gains: LaneGains = {}) {
  const ctx = new FakeAudioContext();
  const src = durations.SRC === undefined ? undefined : fakeBuffer("SRC", durations.SRC);
  const engine = new PlaybackEngine(ctx, fakeBuffer("A", durations.A), fakeBuffer("B", durations.B), gains, src);
  let ended = 0;
  engine.onEnded = () => ended++;
  return { ctx, engine, endedCount: () => ended };
}

const curves = equalPowerCurves();
const up = Array.from(curves.up);
const down = Array.from(curves.down);
const starts = (log: LogEntry[]) => log.filter((e) => e.op === "start");

describe("PlaybackEngine switching", () => {
  it("sets the gains at once while stopped", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.switchTo("B");
    expect(engine.live()).toBe("B");
    expect(ctx.takeLog()).toEqual([
      { op: "cancel", gain: "B", time: 0 },
      { op: "set", gain: "B", value: 1, time: 0 },
      { op: "cancel", gain: "A", time: 0 },
      { op: "set", gain: "A", value: 0, time: 0 },
    ]);
  });

  it.each([
    ["the live lane", "A"],
    ["SRC without a source", "SRC"],
  ] as const)("does nothing when switching to %s", (_name, label) => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.switchTo(label);
    expect(engine.live()).toBe("A");
    expect(ctx.takeLog()).toEqual([]);
  });

  it("crossfades for 10 ms from now while playing, without restarting", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.play();
    ctx.takeLog();
    ctx.currentTime = 1.5;
    engine.switchTo("B");
    expect(ctx.takeLog()).toEqual([
      { op: "cancel", gain: "B", time: 1.5 },
      { op: "set", gain: "B", value: 0, time: 1.5 },
      { op: "cancel", gain: "A", time: 1.5 },
      { op: "set", gain: "A", value: 1, time: 1.5 },
      { op: "curve", gain: "B", curve: up, time: 1.5, duration: 0.01 },
      { op: "curve", gain: "A", curve: down, time: 1.5, duration: 0.01 },
    ]);
    expect(engine.position()).toBe(1.5);
  });

  it.each([
    ["SRC", "A"],
    ["A", "B"],
    ["B", "A"],
  ] as const)("x while %s is live makes %s live", (from, to) => {
    const { engine } = setup({ A: 10, B: 10, SRC: 10 });
    engine.switchTo(from);
    engine.toggleSwitch();
    expect(engine.live()).toBe(to);
  });

  it("scales the fade curves by a lane gain of 0.5 and shares the unscaled ones", () => {
    const { ctx, engine } = setup({ A: 10, B: 10, SRC: 10 }, { B: 0.5 });
    engine.play();
    engine.switchTo("B");
    engine.switchTo("A");
    const fades = ctx.takeLog().filter((e) => e.op === "curve" && e.gain === "B");
    expect(fades.map((e) => e.op === "curve" && [e.curve[0], e.curve[63]])).toEqual([
      [0, 0.5],
      [0.5, 0],
    ]);
    expect(engine.laneFade.get("A")).toBe(engine.laneFade.get("SRC"));
  });
});

describe("PlaybackEngine transport", () => {
  it("starts every lane together at one time and offset", () => {
    const { ctx, engine } = setup({ A: 10, B: 10, SRC: 10 });
    engine.seek(3);
    ctx.currentTime = 7;
    engine.play();
    expect(starts(ctx.takeLog())).toEqual(
      ["A", "B", "SRC"].map((lane) => ({ op: "start", lane, when: 7, offset: 3, loop: null })),
    );
    expect(ctx.resumed).toBe(1);
  });

  it("stops and calls the end callback once on a seek to exactly the end", () => {
    const { ctx, engine, endedCount } = setup({ A: 10, B: 10 });
    engine.play();
    const first = ctx.sources.find((s) => s.buffer?.name === "A")!;
    engine.seek(10);
    first.end();
    expect([engine.isPlaying(), engine.position(), endedCount()]).toEqual([false, 10, 1]);
  });

  it("ignores the end of a run that a seek has replaced", () => {
    const { ctx, engine, endedCount } = setup({ A: 10, B: 10 });
    engine.play();
    const replaced = ctx.sources.find((s) => s.buffer?.name === "A")!;
    engine.seek(4);
    replaced.end();
    const current = ctx.sources.filter((s) => s.buffer?.name === "A").at(-1)!;
    expect([engine.isPlaying(), endedCount()]).toEqual([true, 0]);
    current.end();
    expect([engine.isPlaying(), engine.position(), endedCount()]).toEqual([false, 10, 1]);
  });

  it("leaves a shorter lane silent past its end and still fades into it", () => {
    const { ctx, engine } = setup({ A: 10, B: 4 });
    engine.play();
    ctx.takeLog();
    engine.seek(6);
    const log = ctx.takeLog();
    expect(starts(log).map((e) => e.op === "start" && e.lane)).toEqual(["A"]);
    expect(log.filter((e) => e.op === "stop").length).toBe(2);
    engine.switchTo("B");
    expect(ctx.takeLog().filter((e) => e.op === "curve").length).toBe(2);
  });

  it("keeps a seek beyond the end while stopped at the end and plays again from 0", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.seek(12);
    expect(engine.position()).toBe(10);
    engine.play();
    expect(starts(ctx.takeLog()).map((e) => e.op === "start" && e.offset)).toEqual([0, 0]);
  });

  it.each([
    [false, 2.5],
    [true, 0],
  ])("stop with returnToStart %s leaves the position at %s", (returnToStart, expected) => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.play();
    ctx.currentTime = 2.5;
    engine.stop(returnToStart);
    expect([engine.isPlaying(), engine.position()]).toEqual([false, expected]);
  });
});

describe("PlaybackEngine region and loop", () => {
  it("plays into a looping region, then wraps inside it", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.setRegion(4, 2);
    engine.toggleLoop();
    engine.play();
    expect(starts(ctx.takeLog())[0]).toEqual({ op: "start", lane: "A", when: 0, offset: 0, loop: [2, 4] });
    const shown = [1, 3, 4.5, 7].map((t) => {
      ctx.currentTime = t;
      return engine.position();
    });
    expect(shown).toEqual([1, 3, 2.5, 3]);
  });

  it("never loops a region beyond the shortest lane, though looping is on", () => {
    const { ctx, engine } = setup({ A: 10, B: 4 });
    engine.setRegion(5, 8);
    engine.toggleLoop();
    engine.play();
    expect([engine.isLooping(), engine.loop()]).toEqual([true, null]);
    expect(starts(ctx.takeLog()).every((e) => e.op === "start" && e.loop === null)).toBe(true);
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
    ctx.currentTime = 5.5;
    ctx.takeLog();
    engine.toggleLoop();
    expect(starts(ctx.takeLog())[0]).toEqual({ op: "start", lane: "A", when: 5.5, offset: 3.5, loop: [2, 4] });
  });

  it.each([
    ["switching the loop off", (e: PlaybackEngine) => e.toggleLoop(), null],
    ["clearing the region", (e: PlaybackEngine) => e.clearRegion(), null],
    ["replacing the region", (e: PlaybackEngine) => e.setRegion(3, 9), [3, 9]],
  ] as const)("restarts from the wrapped position after %s", (_name, change, loop) => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.setRegion(2, 4);
    engine.toggleLoop();
    engine.play();
    ctx.currentTime = 6.5;
    ctx.takeLog();
    change(engine);
    expect(starts(ctx.takeLog())[0]).toEqual({ op: "start", lane: "A", when: 6.5, offset: 2.5, loop });
    expect(engine.position()).toBe(2.5);
  });
});
