import { describe, expect, it } from "vitest";
import { equalPowerCurves } from "../lib/fadeCurves";
import { FakeAudioContext, fakeBuffer, type LogEntry } from "../../test/fakeAudioContext";
import { PlaybackEngine } from "./playbackEngine";

// Gain nodes are named in the order the engine makes them: the three lanes'
// at construction, then per mix lane its own node and one per feed.
function setup() {
  const ctx = new FakeAudioContext(["A", "B", "X", "X.A", "X.B", "Δ", "Δ.A", "Δ.B"]);
  const a = fakeBuffer("A", 10);
  const b = fakeBuffer("B", 8);
  const engine = new PlaybackEngine(ctx, a, b, { A: 0.5, B: 1 });
  engine.addMixLane("X", [
    { buffer: a, gain: 0 },
    { buffer: b, gain: 0 },
  ]);
  engine.addMixLane("Δ", [
    { buffer: a, gain: 0.5 },
    { buffer: b, gain: -1 },
  ]);
  return { ctx, engine, a, b };
}

const { up, down } = equalPowerCurves();
const LEAD = 256 / 48000;
const starts = (log: LogEntry[]) => log.filter((e) => e.op === "start").map((e) => e.op === "start" && [e.lane, e.when, e.offset]);

describe("mix lanes", () => {
  it("start with every other lane, from the same instant and offset", () => {
    const { ctx, engine } = setup();
    engine.seek(2);
    engine.play();
    // A and B, then X's two feeds, then Δ's two: one `when`, one offset.
    expect(starts(ctx.takeLog())).toEqual(
      ["A", "B", "A", "B", "A", "B"].map((lane) => [lane, LEAD, 2]),
    );
    const feedNodes = ctx.gainNodes.filter((node) => node.lane.includes("."));
    expect(feedNodes.map((node) => [node.lane, node.gain.value])).toEqual([
      ["X.A", 0],
      ["X.B", 0],
      ["Δ.A", 0.5],
      ["Δ.B", -1],
    ]);
  });

  it("switch in and out with the lanes' crossfade, at gain 1", () => {
    const { ctx, engine } = setup();
    engine.play();
    ctx.takeLog();
    engine.switchTo("Δ");
    expect(engine.live()).toBe("Δ");
    const curves = ctx.takeLog().filter((e) => e.op === "curve");
    expect(curves.map((e) => e.op === "curve" && [e.gain, e.curve])).toEqual([
      ["Δ", Array.from(up)],
      ["A", Array.from(down).map((v) => Math.fround(v * 0.5))],
    ]);
  });

  it("set their feeds at once while not heard", () => {
    const { ctx, engine } = setup();
    engine.setFeedGains("X", [0.5, 0]);
    expect(ctx.takeLog().filter((e) => e.op === "set")).toEqual([
      { op: "set", gain: "X.A", value: 0, time: 0 },
      { op: "set", gain: "X.A", value: 0.5, time: 0 },
      { op: "set", gain: "X.B", value: 0, time: 0 },
      { op: "set", gain: "X.B", value: 0, time: 0 },
    ]);
  });

  const curve = (values: Iterable<number>) => Array.from(Float32Array.from(values));
  it.each([
    ["falls from its gain", 0.5, 0, curve(down.map((v) => 0.5 * v))],
    ["rises to its gain", 0, 1, curve(up)],
    // Handed over to itself it swells like two equal lanes crossfading.
    ["stays, with the swell", 0.5, 0.5, curve(up.map((v, i) => 0.5 * (v + down[i])))],
    ["stays silent", 0, 0, undefined],
  ])("a heard feed that %s", (_name, from, to, expected) => {
    const { ctx, engine } = setup();
    engine.setFeedGains("X", [from, 0]);
    engine.play();
    engine.switchTo("X");
    ctx.takeLog();
    engine.setFeedGains("X", [to, 0]);
    const found = ctx.takeLog().find((e) => e.op === "curve" && e.gain === "X.A");
    expect(found === undefined ? undefined : found.op === "curve" && found.curve).toEqual(expected);
    if (found?.op === "curve") expect(found.duration).toBe(0.01);
  });

  it("follow a replaced buffer, and a running run starts again where it was", () => {
    const { ctx, engine, b } = setup();
    engine.seek(3);
    engine.play();
    ctx.currentTime = 1 + LEAD;
    ctx.takeLog();
    const shifted = fakeBuffer("B'", 12);
    engine.replaceBuffer("B", shifted);
    expect(engine.buffers.get("B")).toBe(shifted);
    expect(engine.duration()).toBe(12);
    expect(engine.feeds.get("X")!.map((feed) => feed.buffer)).not.toContain(b);
    const restarted = starts(ctx.takeLog());
    expect(restarted.map((entry) => (entry as unknown[])[0])).toEqual(["A", "B'", "A", "B'", "A", "B'"]);
    for (const entry of restarted) expect((entry as number[])[2]).toBeCloseTo(4, 9);
  });
});
