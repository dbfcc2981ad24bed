import { describe, expect, it } from "vitest";
import { axisFraction, caretGlyph, gestureOutcome, loudnessBar, pinPlacement, pointerFraction, regionOverlay, timeFraction, waveformBar } from "./display";

describe("pointerFraction", () => {
  it.each([
    [150, 100, 200, 0.25],
    [50, 100, 200, 0],
    [400, 100, 200, 1],
    [150, 100, 0, 0],
  ])("x %s in a box at %s of width %s -> %s", (x, left, width, fraction) => {
    expect(pointerFraction(x, left, width)).toBe(fraction);
  });
});

describe("gestureOutcome", () => {
  it.each([
    ["a 3-pixel move seeks", 100, 103, 2, 3, { kind: "seek", t: 3 }],
    ["a 4-pixel move selects", 100, 104, 2, 3, { kind: "region", a: 2, b: 3 }],
    ["a leftward drag selects between the points", 104, 100, 3, 2, { kind: "region", a: 3, b: 2 }],
  ])("%s", (_name, startX, endX, startTime, endTime, outcome) => {
    expect(gestureOutcome(startX, endX, startTime, endTime)).toEqual(outcome);
  });
});

describe("overlays", () => {
  it.each([
    ["a drag, never looping", { from: 0.6, to: 0.2 }, null, true, { left: 0.2, width: 0.4, looping: false }],
    ["a drag past the box", { from: 0.5, to: 1.5 }, null, false, { left: 0.5, width: 0.5, looping: false }],
    ["the looping region", null, { start: 2, end: 6 }, true, { left: 0.2, width: 0.4, looping: true }],
    ["a zero-length region", null, { start: 3, end: 3 }, false, null],
    ["no region", null, null, false, null],
  ])("region box for %s", (_name, drag, region, looping, box) => {
    const result = regionOverlay(drag, region, { start: 0, end: 10 }, looping);
    if (box === null) expect(result).toBeNull();
    else expect(result).toEqual({ left: box.left, width: expect.closeTo(box.width, 12), looping: box.looping });
  });

  it.each([
    ["inside a zoomed window", { start: 2, end: 3 }, true, { left: 0.25, width: 0.5, looping: true }],
    ["cut at the window's edge", { start: 3, end: 6 }, false, { left: 0.75, width: 0.25, looping: false }],
    ["wholly outside the window", { start: 5, end: 6 }, false, null],
  ])("zoomed region box %s", (_name, region, looping, box) => {
    expect(regionOverlay(null, region, { start: 1.5, end: 3.5 }, looping)).toEqual(box && { ...box, width: expect.closeTo(box.width, 12) });
  });

  it.each([
    ["inside", 3, 0.75],
    ["left of the window", 1, null],
    ["right of the window", 3.6, null],
  ])("a playhead %s of a zoomed window", (_name, t, fraction) => {
    expect(axisFraction(t, { start: 1.5, end: 3.5 }, 10)).toBe(fraction);
  });

  it.each([
    [5, 10, 0.5],
    [-1, 10, 0],
    [12, 10, 1],
    [3, 0, 0],
  ])("time %s of %s sits at %s of the width", (t, duration, fraction) => {
    expect(timeFraction(t, duration)).toBe(fraction);
  });

  it.each([
    ["A", "▼", "top"],
    ["B", "▲", "bottom"],
    ["both", "◆", "middle"],
    [null, "◆", "middle"],
  ])("pin for candidate %s is %s at the %s", (candidate, glyph, placement) => {
    expect([caretGlyph(candidate), pinPlacement(candidate)]).toEqual([glyph, placement]);
  });

  it.each([
    ["waveform", waveformBar(-0.5, 0.5, 48), { top: 12, height: 24 }],
    ["silent waveform", waveformBar(0, 0, 48), { top: 24, height: 1 }],
    ["loudness", loudnessBar(0.25, 48), { top: 18, height: 12 }],
  ])("%s bar", (_name, bar, expected) => {
    expect(bar).toEqual(expected);
  });
});
