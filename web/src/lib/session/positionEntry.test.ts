import { describe, expect, it } from "vitest";
import { formatPosition, parsePosition } from "./positionEntry";

describe("position readout", () => {
  it.each([
    [62.5, "time", 48000, "1:02.500"],
    [62.5, "samples", 48000, "3000000"],
    [1 / 3, "samples", 44100, "14700"],
    [-1, "samples", 44100, "0"],
  ] as const)("shows %s s as %s at %s Hz", (seconds, unit, rate, expected) => {
    expect(formatPosition(seconds, unit, rate)).toBe(expected);
  });

  it.each([
    ["1:02.500", "time", 62.5],
    ["1:02.500", "samples", 62.5],
    ["62.5", "time", 62.5],
    ["12", "time", 12],
    ["12s", "samples", 12],
    ["1:00:00", "time", 3600],
    ["96000", "samples", 2],
    ["96,000", "samples", 2],
    ["96000 smp", "time", 2],
    ["1.5", "samples", 1.5],
    ["", "time", null],
    ["1:75", "time", null],
    ["abc", "samples", null],
    ["-3", "time", null],
  ] as const)("reads %j in the %s form", (text, unit, expected) => {
    expect(parsePosition(text, unit, 48000)).toBe(expected);
  });
});
