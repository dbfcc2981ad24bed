import { describe, expect, it } from "vitest";
import { loudnessFigures, mismatchWarnings, pairCandidates } from "./session";
import type { SessionDocument } from "./session";

const open = (extra: Partial<SessionDocument>): SessionDocument => ({
  candidates: [
    { label: "A", audio: "/audio/a", name: "a.wav", sample_rate: 48000, channels: 2 },
    { label: "B", audio: "/audio/b", name: "b.wav", sample_rate: 44100, channels: 1 },
  ],
  loudness_match: { enabled: false },
  ...extra,
});

describe("pairCandidates", () => {
  it.each([
    { name: "in order", labels: ["A", "B"], paired: ["A", "B"] },
    { name: "reversed", labels: ["B", "A"], paired: ["A", "B"] },
    { name: "first of duplicates", labels: ["A", "A", "B"], paired: ["A", "B"] },
    { name: "missing B", labels: ["A", "SRC"], paired: null },
  ])("$name", ({ labels, paired }) => {
    const document = { candidates: labels.map((label, i) => ({ label, audio: `/audio/${i}` })), loudness_match: { enabled: false } };
    const pair = pairCandidates(document);
    if (paired === null) expect(pair).toBeNull();
    else {
      expect([pair!.a.label, pair!.b.label]).toEqual(paired);
      expect(pair!.a).toBe(document.candidates[labels.indexOf("A")]);
    }
  });
});

describe("mismatchWarnings", () => {
  it.each([
    {
      name: "samples and milliseconds",
      extra: { duration_mismatch: true, duration_delta_ms: 0.0208, duration_delta_samples: 1 },
      texts: ["Duration mismatch: the candidates differ by 1 samples (0.0 ms). Both still load."],
    },
    {
      name: "milliseconds alone",
      extra: { duration_mismatch: true, duration_delta_ms: 1000 },
      texts: ["Duration mismatch: the candidates differ by 1000.0 ms. Both still load."],
    },
    {
      name: "rate and channels",
      extra: { sample_rate_mismatch: true, channel_count_mismatch: true },
      texts: [
        "Sample-rate mismatch: A is 48000 Hz, B is 44100 Hz. Both still load.",
        "Channel-count mismatch: A has 2, B has 1. Both still load.",
      ],
    },
    { name: "blind shows none", extra: { blind: true, duration_mismatch: true }, texts: [] },
  ])("$name", ({ extra, texts }) => {
    const document = open(extra);
    expect(mismatchWarnings(document, pairCandidates(document)).map((w) => w.text)).toEqual(texts);
  });
});

describe("loudnessFigures", () => {
  it("lists A, B, SRC in lane order, only those present", () => {
    const document = open({ loudness_match: { enabled: true, candidates: { SRC: { gain_db: 0 }, A: { gain_db: -1 } } } });
    expect(loudnessFigures(document).map((f) => f.label)).toEqual(["A", "SRC"]);
  });
});
