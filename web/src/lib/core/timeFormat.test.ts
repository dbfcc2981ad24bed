import { describe, expect, it } from "vitest";
import { formatLufs, formatTime } from "./timeFormat";

describe("formatTime", () => {
  it.each([
    [0, "0:00.000"],
    [7.25, "0:07.250"],
    [723.0041, "12:03.004"],
    [59.9996, "1:00.000"],
    [-3, "0:00.000"],
    [3600, "60:00.000"],
  ])("%s s -> %s", (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe("formatLufs", () => {
  it.each([
    [-14.25, "-14.3 LUFS"],
    [-23, "-23.0 LUFS"],
    [null, "no LUFS reading (below the gate)"],
    [undefined, "no LUFS reading (below the gate)"],
  ])("%s -> %s", (value, text) => {
    expect(formatLufs(value)).toBe(text);
  });
});
