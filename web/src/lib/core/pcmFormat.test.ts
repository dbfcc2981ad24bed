import { describe, expect, it } from "vitest";
import { deviceRateNotice, rateDifferenceLines, readPageFormat, resampledText, sampleScale } from "./pcmFormat";

const headers = (entries: Record<string, string>) => (name: string) => entries[name] ?? null;
const complete = {
  "X-Quellmark-Sample-Format": "s32",
  "X-Quellmark-Bits": "24",
  "X-Quellmark-Channels": "2",
  "X-Quellmark-Rate": "44100",
  "X-Quellmark-Source-Rate": "48000",
  "X-Quellmark-Lane-Frames": "123456",
};

describe("page format", () => {
  it.each([
    ["a complete set", complete, { format: "s32", bits: 24, channels: 2, rate: 44100, sourceRate: 48000, laneFrames: 123456 }],
    ["no sample format", { ...complete, "X-Quellmark-Sample-Format": "" }, 'unknown sample format ""'],
    ["an unknown sample format", { ...complete, "X-Quellmark-Sample-Format": "s24" }, 'unknown sample format "s24"'],
    ["no lane length", { ...complete, "X-Quellmark-Lane-Frames": "x" }, "incomplete page headers"],
    ["no channels", { ...complete, "X-Quellmark-Channels": "0" }, "page headers out of range"],
  ])("reads %s", (_name, entries, expected) => {
    expect(readPageFormat(headers(entries as Record<string, string>))).toEqual(expected);
  });

  it.each([
    [{ format: "s16", bits: 8 }, 1 / 128],
    [{ format: "s16", bits: 16 }, 1 / 32768],
    [{ format: "s32", bits: 24 }, 1 / 8388608],
    [{ format: "f32", bits: 32 }, 1],
  ] as const)("scales %o by %f", (format, scale) => {
    expect(sampleScale(format)).toBe(scale);
  });

  it.each([
    [44100, 48000, "Playing at 44.1 kHz; the output device runs at 48 kHz"],
    [88200, 44100, "Playing at 88.2 kHz; the output device runs at 44.1 kHz"],
    [48000, 48000, null],
    [48000, 0, null],
  ])("a session at %i Hz on a %i Hz device: %s", (session, device, text) => {
    expect(deviceRateNotice(session, device)).toBe(text);
  });

  it("names a resampled lane", () => {
    expect(resampledText("B", { rate: 44100, sourceRate: 48000 })).toBe("B 48 kHz \u2192 44.1 kHz");
    expect(resampledText("B", { rate: 44100, sourceRate: 44100 })).toBeNull();
  });

  const at = (sourceRate: number) => ({ rate: 44100, sourceRate });
  it.each([
    ["one rate", { A: at(44100), B: at(44100), SRC: at(44100) }, true, []],
    [
      "B at another rate",
      { A: at(44100), B: at(48000) },
      true,
      ["A is 44.1 kHz and B is 48 kHz: lanes of different rates are not aligned or compensated, and Δ compares them after resampling to 44.1 kHz."],
    ],
    [
      "B at another rate and no difference lane",
      { A: at(44100), B: at(48000) },
      false,
      ["A is 44.1 kHz and B is 48 kHz: lanes of different rates are not aligned or compensated, and Δ is not offered for them."],
    ],
    [
      "only the source at another rate",
      { A: at(44100), B: at(44100), SRC: at(96000) },
      true,
      [
        "A is 44.1 kHz and SRC is 96 kHz: lanes of different rates are not aligned or compensated.",
        "B is 44.1 kHz and SRC is 96 kHz: lanes of different rates are not aligned or compensated.",
      ],
    ],
  ])("explains %s", (_name, formats, offered, expected) => {
    expect(rateDifferenceLines(formats, offered)).toEqual(expected);
  });
});
