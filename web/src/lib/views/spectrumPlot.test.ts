import { describe, expect, it } from "vitest";
import { differenceScale, formatDifference, laneStretch, levelScale, medianDifference, spectrumStretch } from "./spectrumPlot";

describe("spectrum plot", () => {
  it.each([
    { name: "no region: the window", region: null, expected: { start: 10, end: 40, over: "window" } },
    { name: "a region: the region", region: { start: 12, end: 14 }, expected: { start: 12, end: 14, over: "region" } },
    { name: "an empty region: the window", region: { start: 12, end: 12 }, expected: { start: 10, end: 40, over: "window" } },
  ])("$name", ({ region, expected }) => {
    expect(spectrumStretch({ start: 10, end: 40 }, region)).toEqual(expected);
  });

  it.each([
    { name: "inside the lane", offset: 0, expected: { from: 48000, to: 96000 } },
    { name: "a lane shifted later by half a second", offset: 0.5, expected: { from: 72000, to: 120000 } },
    { name: "a stretch past the lane's end", offset: 9, expected: { from: 480000, to: 480000 } },
  ])("lane frames $name", ({ offset, expected }) => {
    expect(laneStretch({ start: 1, end: 2, over: "window" }, offset, 10, 48000)).toEqual(expected);
  });

  it.each([
    { name: "a loud lane", curves: [[-3, -40], [-20, -90]], expected: { top: 0, bottom: -90 } },
    { name: "quiet lanes", curves: [[-33, -80]], expected: { top: -30, bottom: -120 } },
    { name: "silence", curves: [[-Infinity]], expected: { top: 0, bottom: -90 } },
  ])("level scale for $name", ({ curves, expected }) => {
    expect(levelScale(curves.map((curve) => Float32Array.from(curve)))).toEqual(expected);
  });

  it.each([
    { values: [-6, -6, -6.1], limit: 12, median: -6, text: "B \u2212 A: median \u22126.0 dB" },
    { values: [0.04, NaN, -0.04, 0.01], limit: 6, median: 0.01, text: "B \u2212 A: median 0.0 dB" },
    { values: [3, 1.5], limit: 6, median: 2.25, text: "B \u2212 A: median +2.3 dB" },
    { values: [NaN], limit: 6, median: null, text: "" },
    { values: [-70], limit: 48, median: -70, text: "B \u2212 A: median \u221270.0 dB" },
  ])("difference $values reads $text on a ±$limit dB axis", ({ values, limit, median, text }) => {
    const difference = Float32Array.from(values);
    expect(differenceScale(difference)).toBe(limit);
    const found = medianDifference(difference);
    if (median === null) expect(found).toBeNull();
    else expect(found).toBeCloseTo(median, 5);
    expect(formatDifference(found)).toBe(text);
  });
});
