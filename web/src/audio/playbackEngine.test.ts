import { describe, expect, it } from "vitest";
import { equalPowerCurves } from "../lib/fadeCurves";
import { FakeAudioContext, fakeBuffer, type LogEntry } from "../../test/fakeAudioContext";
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
// Two render quanta at the fake's 48 kHz and no base latency.
const LEAD = 256 / 48000;
const near = (values: number[]) => values.map((v) => Math.round(v * 1e9) / 1e9);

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
    ctx.currentTime = 1.5 + LEAD;
    engine.switchTo("B");
    expect(ctx.takeLog()).toEqual([
      { op: "cancel", gain: "B", time: 1.5 + LEAD },
      { op: "set", gain: "B", value: 0, time: 1.5 + LEAD },
      { op: "cancel", gain: "A", time: 1.5 + LEAD },
      { op: "set", gain: "A", value: 1, time: 1.5 + LEAD },
      { op: "curve", gain: "B", curve: up, time: 1.5 + LEAD, duration: 0.01 },
      { op: "curve", gain: "A", curve: down, time: 1.5 + LEAD, duration: 0.01 },
    ]);
    expect(engine.position()).toBeCloseTo(1.5, 9);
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
      ["A", "B", "SRC"].map((lane) => ({ op: "start", lane, when: 7 + LEAD, offset: 3, loop: null })),
    );
    expect(ctx.resumed).toBe(1);
    expect(engine.position()).toBe(3);
  });

  it.each([
    ["play", (e: PlaybackEngine) => e.play()],
    ["a seek", (e: PlaybackEngine) => { e.play(); e.seek(4); }],
    ["a step", (e: PlaybackEngine) => { e.play(); e.step(2); }],
  ])("keeps the lanes locked when the clock runs on between starts (%s)", (_name, operation) => {
    const { ctx, engine } = setup({ A: 10, B: 10, SRC: 10 });
    ctx.currentTime = 1;
    // A stalled main thread: 20 ms pass between every two source starts.
    ctx.onStart = () => { ctx.currentTime += 0.02; };
    operation(engine);
    const lastRun = starts(ctx.takeLog()).slice(-3);
    const whens = new Set(lastRun.map((e) => e.op === "start" && e.when));
    const offsets = new Set(lastRun.map((e) => e.op === "start" && e.offset));
    expect([whens.size, offsets.size]).toEqual([1, 1]);
    expect(engine.startedAt).toBe([...whens][0]);
  });

  it("shows the start offset until the shared start time arrives", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.seek(3);
    ctx.currentTime = 2;
    engine.play();
    ctx.currentTime = 2 + LEAD / 2;
    expect(engine.position()).toBe(3);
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
    ctx.currentTime = 2.5 + LEAD;
    engine.stop(returnToStart);
    expect([engine.isPlaying(), ...near([engine.position()])]).toEqual([false, expected]);
  });
});

describe("PlaybackEngine region and loop", () => {
  it("plays into a looping region, then wraps inside it", () => {
    const { ctx, engine } = setup({ A: 10, B: 10 });
    engine.setRegion(4, 2);
    engine.toggleLoop();
    engine.play();
    expect(starts(ctx.takeLog())[0]).toEqual({ op: "start", lane: "A", when: LEAD, offset: 0, loop: [2, 4] });
    const shown = [1, 3, 4.5, 7].map((t) => {
      ctx.currentTime = t + LEAD;
      return engine.position();
    });
    expect(near(shown)).toEqual([1, 3, 2.5, 3]);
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
    ctx.currentTime = 5.5 + LEAD;
    ctx.takeLog();
    engine.toggleLoop();
    const [first] = starts(ctx.takeLog());
    expect(first.op === "start" && near([first.when, first.offset])).toEqual(near([5.5 + 2 * LEAD, 3.5]));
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
    ctx.currentTime = 6.5 + LEAD;
    ctx.takeLog();
    change(engine);
    const [first] = starts(ctx.takeLog());
    expect(first.op === "start" && [...near([first.when, first.offset]), first.loop]).toEqual([...near([6.5 + 2 * LEAD, 2.5]), loop]);
    expect(engine.position()).toBeCloseTo(2.5, 9);
  });
});

describe("PlaybackEngine starts from the offset it will really play", () => {
  // Region 1–2 s, looping. Chromium plays a looping source started at or
  // past its loop end from the loop start, so the engine wraps first.
  function looping() {
    const made = setup({ A: 10, B: 10 });
    made.engine.setRegion(1, 2);
    made.engine.toggleLoop();
    return made;
  }
  const firstStart = (ctx: FakeAudioContext) => {
    const entry = starts(ctx.takeLog()).at(-1)!;
    return entry.op === "start" ? near([entry.offset])[0] : NaN;
  };

  it("plays from the wrapped phase when stopped past the loop end", () => {
    const { ctx, engine } = looping();
    engine.seek(5.3);
    ctx.currentTime = 10;
    engine.play();
    expect(firstStart(ctx)).toBe(1.3);
    const shown = [0, 0.5, 0.8].map((t) => {
      ctx.currentTime = 10 + LEAD + t;
      return engine.position();
    });
    expect(near(shown)).toEqual([1.3, 1.8, 1.1]);
  });

  it.each([
    ["a seek past the loop end", (e: PlaybackEngine) => e.seek(7.25), 1.25],
    ["a seek before the loop", (e: PlaybackEngine) => e.seek(0.5), 0.5],
    ["a step forward past the end", (e: PlaybackEngine) => e.step(2), 1.5],
    ["a step back before the loop", (e: PlaybackEngine) => e.step(-2), 0],
  ])("%s starts where the playhead shows", (_name, operation, offset) => {
    const { ctx, engine } = looping();
    engine.seek(1.5);
    engine.play();
    ctx.takeLog();
    ctx.currentTime = LEAD;
    operation(engine);
    expect(firstStart(ctx)).toBe(offset);
    expect(near([engine.position()])).toEqual([offset]);
  });
});
