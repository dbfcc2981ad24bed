import { describe, expect, it } from "vitest";
import type { DepthRun, WorkerReply, WorkerRequest } from "../lib/messages/pageMessages";
import { PictureStore } from "./pictureStore";
import type { LaneSource } from "./laneSource";

const LANES: LaneSource[] = [
  { label: "A", audio: "/audio/a", measureLoudness: false },
  { label: "B", audio: "/audio/b", measureLoudness: true },
];
const FRAMES = 4096;
const REQUEST = { a: 0, b: 1, gainA: 1, gainB: 1, shiftA: { frames: 0, polarity: 1 as const }, shiftB: { frames: 12, polarity: -1 as const } };

function views(key: number | "difference", generation: number, done: boolean, depth?: DepthRun): Extract<WorkerReply, { type: "views" }> {
  const none = new Float32Array(0);
  return { type: "views", key, generation, blocks: { from: 0, min: none, max: none, squares: none }, depth, done, frames: FRAMES };
}

function depthRun(from: number, blocks: number): DepthRun {
  return { from, difference: new Float64Array(blocks).fill(1), reference: new Float64Array(blocks).fill(2), nonzero: new Uint8Array(blocks).fill(1), samples: new Float64Array(blocks).fill(3) };
}

function setup() {
  const sent: WorkerRequest[] = [];
  const store = new PictureStore(LANES, (request) => sent.push(request), () => {});
  return { store, sent };
}

describe("PictureStore", () => {
  it("starts the lanes' pass once, measuring the loudness of the lanes that ask, with a difference asked for before", () => {
    const { store, sent } = setup();
    expect(store.requestDifference(REQUEST)).toBe(1);
    expect(sent).toEqual([]);
    store.start();
    store.start();
    expect(sent).toEqual([
      { type: "pictures", lanes: [0, 1], loudness: [1] },
      { type: "difference", request: { ...REQUEST, generation: 1 } },
    ]);
  });

  it("is complete once every lane is done, and the difference too once asked for", () => {
    const { store } = setup();
    store.start();
    store.receive("A", views(0, 0, true));
    store.receive("B", views(1, 0, false));
    expect(store.complete()).toBe(false);
    store.receive("B", views(1, 0, true));
    expect(store.complete()).toBe(true);
    const generation = store.requestDifference(REQUEST);
    expect(store.complete()).toBe(false);
    store.receive("difference", views("difference", generation, true));
    expect([store.complete(), store.pictures.get("difference")?.request]).toEqual([true, { ...REQUEST, generation }]);
  });

  it("draws nothing of an older difference, and drops the older one's blocks", () => {
    const { store } = setup();
    store.start();
    const first = store.requestDifference(REQUEST);
    store.receive("difference", views("difference", first, false, depthRun(0, 2)));
    expect(store.depth?.filled).toBe(2);
    const second = store.requestDifference(null);
    expect([store.pictures.has("difference"), store.depth]).toEqual([false, null]);
    store.receive("difference", views("difference", first, true, depthRun(2, 2)));
    expect([store.pictures.has("difference"), store.depth]).toEqual([false, null]);
    store.receive("difference", views("difference", second, true));
    expect(store.pictures.get("difference")?.done).toBe(true);
  });

  // A blind session's lanes are drawn at their loudness gains: B, at half
  // its level, shows half the waveform and a quarter of the energy.
  it.each<[string, number | undefined, number]>([
    ["at its gain", 0.5, 0.5],
    ["without a gain", undefined, 1],
  ])("keeps a lane's pictures %s", (_name, pictureGain, factor) => {
    const store = new PictureStore([LANES[0], { ...LANES[1], pictureGain }], () => {}, () => {});
    const fit = { peaks: { min: new Float32Array(1000).fill(-0.5), max: new Float32Array(1000).fill(0.5) }, loudness: new Float32Array(1000).fill(0.25) };
    const blocks = { from: 0, min: new Float32Array(16).fill(-0.5), max: new Float32Array(16).fill(0.5), squares: new Float32Array(16).fill(256 * 0.0625) };
    store.receive("B", { ...views(1, 0, true), views: fit, blocks });
    const state = store.pictures.get("B")!;
    expect([state.views.peaks.min[0], state.views.peaks.max[999], state.views.loudness[0]]).toEqual([-0.5 * factor, 0.5 * factor, 0.25 * factor]);
    const columns = state.pyramid.columns(0, FRAMES, 4, true)!;
    expect([columns.min[0], columns.max[3], columns.rms[2]]).toEqual([-0.5 * factor, 0.5 * factor, 0.25 * factor]);
  });
});
