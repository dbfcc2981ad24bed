import { describe, expect, it } from "vitest";
import {
  alignmentNotices,
  compensationShifts,
  formatDepth,
  groupDigits,
  needsCompensation,
  readAlignment,
  type AlignmentPair,
} from "./alignment";
import { depthOf, differenceChannel, differenceEnergies, differenceInto } from "../dsp/difference";

const clear = (lane: string, reference: string, lag_samples: number, lag_ms: number, polarity: 1 | -1 = 1): AlignmentPair => ({
  lane,
  reference,
  lag_samples,
  lag_ms,
  polarity,
  correlation: 0.9,
});

describe("readAlignment", () => {
  it("keeps the two documented forms and drops anything else", () => {
    const member = [
      { lane: "B", reference: "A", lag_samples: 1024, lag_ms: 23.219954648526077, polarity: -1, correlation: 0.98 },
      { lane: "A", reference: "SRC", unclear: "periodic" },
      { lane: "B", reference: "SRC", lag_samples: 1.5, lag_ms: 0, polarity: 1, correlation: 1 },
      { lane: "B", reference: "SRC", lag_samples: 3, lag_ms: 0, polarity: 0, correlation: 1 },
      { lane: 7, reference: "A", unclear: "uncorrelated" },
      null,
      "B",
    ];
    expect(readAlignment(member)).toEqual([member[0], member[1]]);
  });

  it.each([undefined, null, {}, "x"])("reads %s as no pairs", (member) => {
    expect(readAlignment(member)).toEqual([]);
  });
});

describe("notices", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1024, "1,024"],
    [1234567, "1,234,567"],
  ])("groups %i as %s", (value, text) => {
    expect(groupDigits(value)).toBe(text);
  });

  it.each([
    ["later, inverted", clear("B", "A", 1024, 23.219954648526077, -1), "B is 1,024 samples (23.2 ms) later than A, polarity inverted"],
    ["earlier", clear("B", "A", -37, -0.7708333333333334), "B is 37 samples (0.8 ms) earlier than A"],
    ["one sample", clear("A", "SRC", 1, 0.020833333333333332), "A is 1 sample (0.0 ms) later than SRC"],
    ["in time, inverted", clear("B", "A", 0, 0, -1), "B is in time with A, polarity inverted"],
  ])("%s", (_name, pair, text) => {
    expect(alignmentNotices([pair], null)).toEqual([{ key: `${(pair as { lane: string }).lane}/${(pair as { reference: string }).reference}`, text }]);
  });

  it("says nothing for pairs in time or unclear, and marks the compensated ones", () => {
    const pairs = [clear("B", "A", 0, 0), { lane: "A", reference: "SRC", unclear: "uncorrelated" }, clear("B", "SRC", 48, 1)];
    expect(alignmentNotices(pairs, null)).toEqual([{ key: "B/SRC", text: "B is 48 samples (1.0 ms) later than SRC" }]);
    expect(alignmentNotices(pairs, new Set(["B/SRC"]))[0].text).toBe("B is 48 samples (1.0 ms) later than SRC (compensated)");
  });
});

describe("compensationShifts", () => {
  it.each([
    ["B later than A", [clear("B", "A", 1000, 20.8)], { A: 0, B: 1000 }, ["B/A"]],
    ["B earlier and inverted", [clear("B", "A", -37, -0.77, -1)], { A: 0, B: -37 }, ["B/A"]],
    // A is 10 later than SRC, so SRC moves 10 the other way; B is placed
    // through its own pair with A, and B/SRC is not used a second time.
    [
      "with a source",
      [clear("B", "A", 5, 0.1), clear("A", "SRC", 10, 0.2), clear("B", "SRC", 15, 0.3)],
      { A: 0, B: 5, SRC: -10 },
      ["B/A", "A/SRC"],
    ],
    // With A and B unclear, B is still reached through SRC.
    [
      "through the source",
      [{ lane: "B", reference: "A", unclear: "uncorrelated" }, clear("A", "SRC", 10, 0.2), clear("B", "SRC", 15, 0.3)],
      { A: 0, SRC: -10, B: 5 },
      ["A/SRC", "B/SRC"],
    ],
    ["nothing clear", [{ lane: "B", reference: "A", unclear: "periodic" }], { A: 0 }, []],
  ])("%s", (_name, pairs, frames, used) => {
    const compensation = compensationShifts(pairs as AlignmentPair[], { A: 48000, B: 48000, SRC: 48000 }, 48000);
    expect(Object.fromEntries(Object.entries(compensation.shifts).map(([lane, shift]) => [lane, shift.frames]))).toEqual(frames);
    expect([...compensation.pairs]).toEqual(used);
  });

  it("multiplies polarities along the way and converts the files' rate to the context's", () => {
    const compensation = compensationShifts([clear("A", "SRC", 441, 10, -1), clear("B", "SRC", 0, 0, -1)], { A: 44100, B: 44100, SRC: 44100 }, 48000);
    expect(compensation.shifts).toEqual({
      A: { frames: 0, polarity: 1 },
      SRC: { frames: -480, polarity: -1 },
      B: { frames: -480, polarity: 1 },
    });
    expect(needsCompensation(compensation)).toBe(true);
    // Without the files' rate the milliseconds are used.
    expect(compensationShifts([clear("B", "A", 1000, 1000 / 44.1)], {}, 48000).shifts.B.frames).toBe(1088);
    expect(needsCompensation(compensationShifts([clear("B", "A", 0, 0)], {}, 48000))).toBe(false);
  });
});

const differenceDepth = (...args: Parameters<typeof differenceEnergies>) => depthOf(differenceEnergies(...args));

describe("difference and depth", () => {
  it("rounds like the audio graph and runs to the longer lane", () => {
    const d = differenceChannel(Float32Array.from([0.1, 0.5]), 0.5, Float32Array.from([0.1]), 0.25);
    expect(Array.from(d)).toEqual([Math.fround(Math.fround(Math.fround(0.1) * 0.5) - Math.fround(Math.fround(0.1) * 0.25)), 0.25]);
  });

  it.each([
    ["identical", [0.5, -0.25], [0.5, -0.25], "identical (bit-exact)"],
    ["a tenth", [1, -1], [0.9, -0.9], "\u221220.0 dB below A"],
    ["inverted", [0.5, 0.5], [-0.5, -0.5], "+6.0 dB above A"],
    ["A silent", [0, 0], [0.5, 0], "A is silent here"],
    ["equal level", [1, 1], [0, 0], "0.0 dB, as loud as A"],
  ])("%s", (_name, a, b, text) => {
    expect(formatDepth(differenceDepth([Float32Array.from(a)], 1, [Float32Array.from(b)], 1, 0, a.length))).toBe(text);
  });

  it("looks only inside the window", () => {
    const a = Float32Array.from([1, 1, 1, 1]);
    const b = Float32Array.from([0, 1, 1, 0]);
    expect(differenceDepth([a], 1, [b], 1, 1, 3)).toEqual({ kind: "identical" });
    expect(differenceDepth([a], 1, [b], 1, 0, 4)).toEqual({ kind: "level", db: 10 * Math.log10(0.5) });
  });

  it("runs to the longer lane, whichever it is, and rounds each step in single precision", () => {
    const long = Float32Array.from([0.5, 0.25, 0.75]);
    const short = Float32Array.from([0.5]);
    expect(differenceDepth([long], 1, [short], 1, 0, 3)).toEqual({ kind: "level", db: 10 * Math.log10(0.625 / 0.875) });
    expect(differenceDepth([short], 1, [long], 1, 0, 3)).toEqual({ kind: "level", db: 10 * Math.log10(0.625 / 0.25) });
    // 0.1 × 3 is not 0.3 in double precision, but is once rounded to single, as the graph rounds.
    expect(differenceDepth([Float32Array.from([0.1])], 3, [Float32Array.from([0.3])], 1, 0, 1)).toEqual({ kind: "identical" });
  });

  it("fills a range as the whole-lane difference does", () => {
    const a = Float32Array.from({ length: 10 }, (_, i) => Math.sin(i) * 0.7);
    const b = Float32Array.from({ length: 7 }, (_, i) => Math.cos(i) * 0.3);
    const whole = differenceChannel(a, 0.8, b, 1.25);
    const pieces = new Float32Array(10);
    for (const [from, to] of [[0, 3], [3, 8], [8, 10]]) differenceInto(pieces, a, 0.8, b, 1.25, from, to);
    expect(Array.from(pieces)).toEqual(Array.from(whole));
  });
});
