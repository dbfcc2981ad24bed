import { describe, expect, it } from "vitest";
import { dbToLinear, formatGainDb, laneGains } from "./gains";

describe("laneGains", () => {
  it.each([
    ["matching off", { enabled: false, candidates: { A: { gain_db: -6 } } }, { A: 1, B: 1, SRC: 1 }],
    ["matching on", { enabled: true, candidates: { A: { gain_db: -20 }, B: { gain_db: 0 } } }, { A: 0.1, B: 1, SRC: 1 }],
    ["no document", null, { A: 1, B: 1, SRC: 1 }],
  ])("%s", (_name, match, gains) => {
    expect(laneGains(match)).toEqual(gains);
  });

  it.each([
    [-6.02, "-6.0 dB"],
    [0, "0.0 dB"],
    [-0.04, "0.0 dB"],
    [-0.0, "0.0 dB"],
    [0.049, "0.0 dB"],
    [-0.05, "-0.1 dB"],
    [-0.06, "-0.1 dB"],
  ])("formats %s as %s", (db, text) => {
    expect(formatGainDb(db)).toBe(text);
  });

  it("converts decibels to a linear factor", () => {
    expect(dbToLinear(-40)).toBe(0.01);
  });
});
