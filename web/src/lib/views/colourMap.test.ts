import { describe, expect, it } from "vitest";
import { levelColour, levelIndex } from "./colourMap";

const lightness = ([r, g, b]: number[]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

describe("spectrogram colours", () => {
  it.each([
    { db: -Infinity, index: 0 },
    { db: -300, index: 0 },
    { db: -120, index: 0 },
    { db: -60, index: 128 },
    { db: 0, index: 255 },
    { db: 6, index: 255 },
    { db: NaN, index: 0 },
  ])("$db dBFS is step $index", ({ db, index }) => {
    expect(levelIndex(db)).toBe(index);
  });

  it("grows lighter with every 10 dB from the floor to full scale", () => {
    const steps = Array.from({ length: 13 }, (_, k) => lightness(levelColour(-120 + 10 * k)));
    for (let k = 1; k < steps.length; k++) expect(steps[k]).toBeGreaterThan(steps[k - 1]);
    expect(levelColour(-120)).toEqual([0, 0, 4]);
  });
});
