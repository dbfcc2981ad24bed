import { describe, expect, it } from "vitest";
import {
  fitWindow, followPlayhead, fractionToTime, isFit, laneCover, minSpan, rulerTicks, scrollBy, tickStep, timeToFraction, zoomAround,
} from "./timeWindow";

const round = (w: { start: number; end: number }) => ({ start: +w.start.toFixed(9), end: +w.end.toFixed(9) });

describe("axis mapping", () => {
  it.each([
    ["fit, left edge", 0, { start: 0, end: 10 }, 0],
    ["fit, middle", 5, { start: 0, end: 10 }, 0.5],
    ["zoomed, inside", 3, { start: 2, end: 4 }, 0.5],
    ["zoomed, left of the window", 1, { start: 2, end: 4 }, -0.5],
    ["empty window", 3, { start: 2, end: 2 }, 0],
  ])("%s", (_name, t, window, fraction) => {
    expect(timeToFraction(t, window)).toBe(fraction);
    if (window.end > window.start) expect(fractionToTime(fraction, window)).toBe(t);
  });

  it.each([
    ["a shorter lane at fit covers its share", 8, { start: 0, end: 10 }, { from: 0, to: 0.8 }],
    ["the longest lane covers everything", 10, { start: 0, end: 10 }, { from: 0, to: 1 }],
    ["a lane ending inside a zoomed window", 8, { start: 6, end: 10 }, { from: 0, to: 0.5 }],
    ["a lane ending before a zoomed window", 8, { start: 9, end: 10 }, { from: 0, to: 0 }],
  ])("%s", (_name, laneDuration, window, cover) => {
    expect(laneCover(laneDuration, window)).toEqual(cover);
  });
});

describe("zoom window", () => {
  it("starts fitted", () => {
    expect(fitWindow(10)).toEqual({ start: 0, end: 10 });
    expect(isFit(fitWindow(10), 10)).toBe(true);
    expect(isFit({ start: 0, end: 5 }, 10)).toBe(false);
  });

  it.each([
    ["in around the middle", { start: 0, end: 10 }, 0.5, 5, { start: 2.5, end: 7.5 }],
    ["in around the pointer keeps it in place", { start: 0, end: 10 }, 0.5, 2, { start: 1, end: 6 }],
    ["in at the left edge", { start: 0, end: 10 }, 0.5, 0, { start: 0, end: 5 }],
    ["out past the session is clamped", { start: 6, end: 10 }, 4, 8, { start: 0, end: 10 }],
    ["out near the end stays inside", { start: 8, end: 10 }, 2, 10, { start: 6, end: 10 }],
    ["in below full zoom stops there", { start: 1, end: 1.01 }, 0.01, 1.005, { start: 1.0025, end: 1.0075 }],
  ])("zooms %s", (_name, window, factor, anchor, expected) => {
    expect(round(zoomAround(window, factor, anchor, 10, 0.005))).toEqual(expected);
  });

  it("full zoom puts four pixels on each sample", () => {
    expect(minSpan(1000, 48000)).toBeCloseTo(1000 / 192000, 12);
    expect(minSpan(0, 48000)).toBe(0);
  });

  it.each([
    ["right", { start: 2, end: 4 }, 1, { start: 3, end: 5 }],
    ["left past the start", { start: 2, end: 4 }, -5, { start: 0, end: 2 }],
    ["right past the end", { start: 2, end: 4 }, 50, { start: 8, end: 10 }],
    ["a fitted window does not move", { start: 0, end: 10 }, 3, { start: 0, end: 10 }],
  ])("scrolls %s", (_name, window, seconds, expected) => {
    expect(scrollBy(window, seconds, 10)).toEqual(expected);
  });

  it.each([
    ["inside: unchanged", { start: 2, end: 4 }, 3, { start: 2, end: 4 }],
    ["past the right edge: the next page", { start: 2, end: 4 }, 4.1, { start: 4.1, end: 6.1 }],
    ["wrapped back before the window", { start: 6, end: 8 }, 1, { start: 1, end: 3 }],
    ["near the end: the last page", { start: 6, end: 8 }, 9.5, { start: 8, end: 10 }],
  ])("follows the playhead %s", (_name, window, position, expected) => {
    expect(round(followPlayhead(window, position, 10))).toEqual(expected);
  });
});

describe("ruler", () => {
  it.each([
    [{ start: 0, end: 360 }, 1000, 60],
    [{ start: 0, end: 10 }, 1000, 1],
    [{ start: 1, end: 1.02 }, 1000, 0.002],
    [{ start: 1, end: 1.005 }, 1000, 0.001],
  ])("steps %j over %i px by %s s", (window, width, step) => {
    expect(tickStep(window, width)).toBe(step);
  });

  it("labels fine ticks in m:ss.mmm at their places", () => {
    const ticks = rulerTicks({ start: 61.2345, end: 61.2445 }, 1000);
    expect(ticks.map((t) => t.label)).toEqual(["1:01.235", "1:01.236", "1:01.237", "1:01.238", "1:01.239", "1:01.240", "1:01.241", "1:01.242", "1:01.243", "1:01.244"]);
    expect(ticks[0].fraction).toBeCloseTo(0.05, 6);
  });
});
