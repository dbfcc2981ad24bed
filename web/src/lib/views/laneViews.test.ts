import { describe, expect, it } from "vitest";
import { computeLaneViews } from "./laneViews";

describe("computeLaneViews columns", () => {
  it.each([
    ["an empty channel", [], { min: 0, max: 0, rms: 0 }],
    ["one sample", [-0.5], { min: -0.5, max: -0.5, rms: 0.5 }],
  ])("gives 1000 equal columns for %s", (_name, samples, column) => {
    const views = computeLaneViews(new Float32Array(samples));
    expect(views.peaks.min.length).toBe(1000);
    expect(new Set(views.peaks.min)).toEqual(new Set([column.min]));
    expect(new Set(views.peaks.max)).toEqual(new Set([column.max]));
    expect(new Set(views.loudness)).toEqual(new Set([column.rms]));
  });

  it("repeats samples across columns when the channel is shorter than 1000", () => {
    const channel = new Float32Array([0.25, -0.5, 1, -1]);
    const views = computeLaneViews(channel);
    // Column i covers sample floor(i * 4 / 1000): 250 columns per sample.
    expect([0, 249, 250, 499, 500, 750, 999].map((i) => views.peaks.max[i])).toEqual([
      0.25, 0.25, -0.5, -0.5, 1, -1, -1,
    ]);
  });

  it("takes the extremes and the RMS of each column's range", () => {
    const channel = new Float32Array(2000);
    channel.set([0.5, -0.25], 0);
    channel.set([0.75, 0.75], 1998);
    const views = computeLaneViews(channel);
    expect([views.peaks.min[0], views.peaks.max[0], views.loudness[0]]).toEqual([
      -0.25,
      0.5,
      Math.fround(Math.sqrt((0.25 + 0.0625) / 2)),
    ]);
    expect([views.peaks.min[999], views.peaks.max[999], views.loudness[999]]).toEqual([0.75, 0.75, 0.75]);
    expect([views.peaks.min[500], views.peaks.max[500], views.loudness[500]]).toEqual([0, 0, 0]);
  });
});
