import { describe, expect, it } from "vitest";
import { fadeShape, readPairFade, type FadeFacts } from "./fadePolicy";
import type { AlignmentPair, ClearPair } from "./alignment";
import type { PlayLabel } from "../core/lanes";
import type { FadeShape } from "../engine/mixer";

const inTime: ClearPair = { lane: "B", reference: "A", lag_samples: 0, lag_ms: 0, polarity: 1, correlation: 0.98 };
const uncorrelated: ClearPair = { ...inTime, correlation: 0 };
const anticorrelated: ClearPair = { ...inTime, correlation: -0.4 };
const unclear: AlignmentPair = { lane: "B", reference: "A", unclear: "too little signal" };
const late: ClearPair = { ...inTime, lag_samples: 441, lag_ms: 10 };
const inverted: ClearPair = { ...inTime, polarity: -1 };
const sourceInTime: ClearPair = { ...inTime, lane: "SRC", correlation: 0.99 };

const open = (pairs: AlignmentPair[], compensated = false): FadeFacts => ({ blind: false, pairs, compensated, pairFade: "power", sourceFade: "power" });
const blind = (pairFade: FadeShape = "gain", compensated = true, sourceFade: FadeShape = "power"): FadeFacts => ({
  blind: true,
  pairs: [],
  compensated,
  pairFade,
  sourceFade,
});

describe("fadeShape", () => {
  it.each<[string, FadeFacts, PlayLabel, PlayLabel, FadeShape]>([
    ["a correlated pair in time", open([inTime]), "A", "B", "gain"],
    ["a correlated pair in time, back", open([inTime]), "B", "A", "gain"],
    ["an uncorrelated pair", open([uncorrelated]), "A", "B", "power"],
    ["a pair correlated negatively", open([anticorrelated]), "A", "B", "power"],
    ["an uncorrelated pair, compensated", open([uncorrelated], true), "A", "B", "power"],
    ["an unclear pair", open([unclear]), "A", "B", "power"],
    ["an unclear pair, compensated", open([unclear], true), "A", "B", "power"],
    ["no pair for the two lanes", open([sourceInTime]), "A", "B", "power"],
    ["no pairs at all", open([]), "A", "B", "power"],
    ["a lag, not compensated", open([late]), "A", "B", "power"],
    ["a lag, compensated", open([late], true), "A", "B", "gain"],
    ["polarity −1, not compensated", open([inverted]), "A", "B", "power"],
    ["polarity −1, compensated", open([inverted], true), "B", "A", "gain"],
    ["SRC and A, their pair in time", open([inTime, sourceInTime]), "SRC", "A", "gain"],
    ["A and Δ", open([inTime]), "A", "Δ", "power"],
    ["X from A, A and B in time", open([inTime]), "A", "X", "gain"],
    ["X to B, A and B in time", open([inTime]), "X", "B", "gain"],
    ["X to A, A and B uncorrelated", open([uncorrelated]), "X", "A", "power"],
    ["X to A, a lag not compensated", open([late]), "X", "A", "power"],
    ["X to A, a lag compensated", open([late], true), "X", "A", "gain"],
    ["X to SRC, every pair in time", open([inTime, sourceInTime]), "X", "SRC", "power"],
    ["SRC to X, every pair in time", open([inTime, sourceInTime]), "SRC", "X", "power"],
    ["X to Δ, A and B in time", open([inTime]), "X", "Δ", "power"],
    ["Δ to X, A and B in time", open([inTime]), "Δ", "X", "power"],
    ["blind: A to B", blind(), "A", "B", "gain"],
    ["blind: B to A, compensation off", blind("gain", false), "B", "A", "gain"],
    ["blind: A to B, a pair judged apart", blind("power"), "A", "B", "power"],
    ["blind: X to A, a pair judged apart", blind("power"), "X", "A", "power"],
    ["open: the blind pair's shape is not read", { ...open([uncorrelated]), pairFade: "gain" }, "A", "B", "power"],
    ["blind: A to X", blind(), "A", "X", "gain"],
    ["blind: X to B", blind(), "X", "B", "gain"],
    ["blind: A to SRC", blind(), "A", "SRC", "power"],
    ["blind: SRC to X", blind(), "SRC", "X", "power"],
    ["blind: B to Δ", blind(), "B", "Δ", "power"],
    ["blind: Δ to X", blind(), "Δ", "X", "power"],
    ["blind: SRC to A, a pair judged the same", blind("gain"), "SRC", "A", "power"],
    ["blind: SRC to A, both judged the source's signal", blind("power", true, "gain"), "SRC", "A", "gain"],
    ["blind: B to SRC, both judged the source's signal", blind("power", true, "gain"), "B", "SRC", "gain"],
    ["blind: X to SRC, both judged the source's signal", blind("gain", true, "gain"), "X", "SRC", "gain"],
    ["blind: SRC to Δ, both judged the source's signal", blind("gain", true, "gain"), "SRC", "Δ", "power"],
    ["open: the blind source's shape is not read", { ...open([uncorrelated]), sourceFade: "gain" }, "A", "SRC", "power"],
  ])("%s", (_name, facts, from, to, expected) => {
    expect(fadeShape(facts, from, to)).toBe(expected);
  });
});

describe("readPairFade", () => {
  it.each<[string, unknown, FadeShape]>([
    ["equal gain", "equal-gain", "gain"],
    ["equal power", "equal-power", "power"],
    ["absent", undefined, "power"],
    ["another word", "gain", "power"],
    ["not a string", 1, "power"],
  ])("%s", (_name, member, expected) => {
    expect(readPairFade(member)).toBe(expected);
  });
});
