import { describe, expect, it } from "vitest";
import { decibelText, lufsText, outputText } from "./meterText";

describe("meter texts", () => {
  it.each([
    [1, "0.0"],
    [Math.pow(10, 0.3 / 20), "+0.3"],
    [0.5, "\u22126.0"],
    [0.99999, "0.0"],
    // The floor, -150 dB: just above it a figure, below it and at silence none.
    [Math.pow(10, -149.96 / 20), "\u2212150.0"],
    [Math.pow(10, -150.05 / 20), "—"],
    [1e-33, "—"],
    [0, "—"],
    [NaN, "—"],
  ])("a level of %f reads %s", (linear, text) => {
    expect(decibelText(linear)).toBe(text);
  });

  it.each([
    [-14.26, "\u221214.3"],
    [0.04, "0.0"],
    [null, "—"],
    [-Infinity, "—"],
    // The floor, BS.1770's absolute gate: a stopped meter decays through
    // -660 and -1958.1 LUFS, which are no reading.
    [-69.96, "\u221270.0"],
    [-70.01, "—"],
    [-660, "—"],
    [-1958.1, "—"],
    [NaN, "—"],
    [Infinity, "—"],
  ])("a loudness of %s reads %s", (value, text) => {
    expect(lufsText(value)).toBe(text);
  });

  it.each([
    [44100, 48000, ["B 48 kHz \u2192 44.1 kHz"], "Output 44.1 kHz, device 48 kHz, rate-converted: B 48 kHz \u2192 44.1 kHz"],
    [48000, 48000, [], "Output 48 kHz, device 48 kHz, no lane rate-converted"],
    [48000, 0, ["SRC 96 kHz \u2192 48 kHz", "B 44.1 kHz \u2192 48 kHz"], "Output 48 kHz, device unknown, rate-converted: SRC 96 kHz \u2192 48 kHz, B 44.1 kHz \u2192 48 kHz"],
  ])("the output line at %i Hz on a %i Hz device", (rate, device, resampled, text) => {
    expect(outputText(rate, device, resampled)).toBe(text);
  });
});
