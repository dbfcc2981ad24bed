import { describe, expect, it } from "vitest";
import { downmixMatrix, downmixNotice, hasLfe, outputPlan } from "./downmix";

const K = Math.SQRT1_2;

// The rows are the given weights divided by the larger row's sum.
function expectScaled(rows: number[][], weights: number[][]) {
  const scale = 1 / Math.max(...weights.map((row) => row.reduce((a, b) => a + b, 0)));
  rows.forEach((row, side) => row.forEach((weight, c) => expect(weight).toBeCloseTo(weights[side][c] * scale, 12)));
  expect(Math.max(...rows.map((row) => row.reduce((a, b) => a + b)))).toBeCloseTo(1, 12);
}

describe("downmixMatrix", () => {
  it.each([
    { name: "3.0 (L R C)", channels: 3, mask: undefined, left: [1, 0, K], right: [0, 1, K] },
    { name: "4.0 (L R Ls Rs)", channels: 4, mask: undefined, left: [1, 0, K, 0], right: [0, 1, 0, K] },
    { name: "5.0 (L R C Ls Rs)", channels: 5, mask: undefined, left: [1, 0, K, K, 0], right: [0, 1, K, 0, K] },
    { name: "5.1, LFE left out", channels: 6, mask: undefined, left: [1, 0, K, 0, K, 0], right: [0, 1, K, 0, 0, K] },
    { name: "6.1 (L R C LFE Cs Ls Rs)", channels: 7, mask: undefined, left: [1, 0, K, 0, K, K, 0], right: [0, 1, K, 0, K, 0, K] },
    { name: "7.1 (L R C LFE Lb Rb Ls Rs)", channels: 8, mask: undefined, left: [1, 0, K, 0, K, 0, K, 0], right: [0, 1, K, 0, 0, K, 0, K] },
    { name: "10 channels: the two past 7.1 as centred", channels: 10, mask: undefined, left: [1, 0, K, 0, K, 0, K, 0, K, K], right: [0, 1, K, 0, 0, K, 0, K, K, K] },
    { name: "5.1 with side surrounds by its mask", channels: 6, mask: 0x60f, left: [1, 0, K, 0, K, 0], right: [0, 1, K, 0, 0, K] },
    { name: "a mask of fewer positions than channels", channels: 4, mask: 0x3, left: [1, 0, K, K], right: [0, 1, K, K] },
  ])("$name, scaled so full scale stays full scale", ({ channels, mask, left, right }) => {
    const [l, r] = downmixMatrix(channels, mask);
    expectScaled([l, r], [left, right]);
  });

  // The LFE joins both sides as a centred position does, and the rows are
  // scaled again by their new sum; a layout without one is unchanged.
  it.each([
    { name: "5.1", channels: 6, mask: undefined, lfe: true, left: [1, 0, K, K, K, 0], right: [0, 1, K, K, 0, K] },
    { name: "6.1", channels: 7, mask: undefined, lfe: true, left: [1, 0, K, K, K, K, 0], right: [0, 1, K, K, K, 0, K] },
    { name: "7.1", channels: 8, mask: undefined, lfe: true, left: [1, 0, K, K, K, 0, K, 0], right: [0, 1, K, K, 0, K, 0, K] },
    { name: "5.1 with side surrounds by its mask", channels: 6, mask: 0x60f, lfe: true, left: [1, 0, K, K, K, 0], right: [0, 1, K, K, 0, K] },
    { name: "5.0", channels: 5, mask: undefined, lfe: false, left: [1, 0, K, K, 0], right: [0, 1, K, 0, K] },
    { name: "six channels by a mask without LFE", channels: 6, mask: 0x637, lfe: false, left: [1, 0, K, K, 0, K], right: [0, 1, K, 0, K, 0] },
  ])("$name with its LFE asked for", ({ channels, mask, lfe, left, right }) => {
    expect(hasLfe(channels, mask)).toBe(lfe);
    const [l, r] = downmixMatrix(channels, mask, "with LFE");
    expectScaled([l, r], [left, right]);
    if (!lfe) expect([l, r]).toEqual(downmixMatrix(channels, mask));
  });

  it("gives 5.1's LFE 0.7071 / 3.1213 on each side when asked for", () => {
    const [l, r] = downmixMatrix(6, undefined, "with LFE");
    expect(l[3]).toBeCloseTo(K / (1 + 3 * K), 15);
    expect(r[3]).toBeCloseTo(K / (1 + 3 * K), 15);
  });

  it("gives 5.1's centre 0.7071 / 2.4142 on each side", () => {
    const [l, r] = downmixMatrix(6);
    expect([l[2], r[2]]).toEqual([K / (1 + 2 * K), K / (1 + 2 * K)]);
  });
});

describe("outputPlan", () => {
  it.each([
    { name: "stereo lanes on a stereo device", lanes: [2, 2], max: 2, outputs: 2, downmixed: [false, false] },
    { name: "mono and stereo", lanes: [1, 2], max: 8, outputs: 2, downmixed: [false, false] },
    { name: "5.1 on a stereo device", lanes: [6, 6], max: 2, outputs: 2, downmixed: [true, true] },
    { name: "5.1 on a 6-output device", lanes: [6, 2], max: 6, outputs: 6, downmixed: [false, false] },
    { name: "5.1 and 7.1 on a 6-output device", lanes: [6, 8], max: 6, outputs: 6, downmixed: [false, true] },
    { name: "a device that tells no count", lanes: [6, 6], max: 0, outputs: 2, downmixed: [true, true] },
  ])("$name", ({ lanes, max, outputs, downmixed }) => {
    expect(outputPlan(lanes, max)).toEqual({ outputs, downmixed });
  });
});

describe("downmixNotice", () => {
  it.each([
    [3, "3.0 \u2192 stereo downmix"],
    [6, "5.1 \u2192 stereo downmix"],
    [8, "7.1 \u2192 stereo downmix"],
    [12, "12-channel \u2192 stereo downmix"],
  ])("%i channels: %s", (channels, text) => {
    expect(downmixNotice(channels)).toBe(text);
  });

  it.each([
    { channels: 6, mask: undefined, text: "5.1 \u2192 stereo downmix with LFE" },
    { channels: 8, mask: undefined, text: "7.1 \u2192 stereo downmix with LFE" },
    { channels: 5, mask: undefined, text: "5.0 \u2192 stereo downmix" },
    { channels: 6, mask: 0x637, text: "5.1 \u2192 stereo downmix" },
  ])("$channels channels (mask $mask) with the LFE asked for: $text", ({ channels, mask, text }) => {
    expect(downmixNotice(channels, "with LFE", mask)).toBe(text);
  });
});
