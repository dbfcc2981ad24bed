import { describe, expect, it } from "vitest";
import { fileName, preferredText, revealedNames, revealRows } from "./reveal";

const reveal = [
  { label: "B", path: "/home/me/mix-v2.flac", gain_db: -0.02, measured_lufs: -16.5 },
  { label: "A", path: "/home/me/mix-v1.wav", gain_db: -1.5, measured_lufs: -15 },
];
const verdict = (preference: "A" | "B" | "none", confidence: number | null) => ({ preference, confidence, criterion: "", summary: "" });

describe("reveal", () => {
  it("rows in label order with file names", () => {
    expect(revealRows(reveal).map((row) => [row.label, row.name, row.path])).toEqual([
      ["A", "mix-v1.wav", "/home/me/mix-v1.wav"],
      ["B", "mix-v2.flac", "/home/me/mix-v2.flac"],
    ]);
  });

  it.each([
    ["B with four stars", verdict("B", 4), "You preferred B = mix-v2.flac ★★★★☆"],
    ["A without a confidence", verdict("A", null), "You preferred A = mix-v1.wav"],
    ["no preference", verdict("none", null), "You had no preference"],
    ["no verdict", null, null],
  ])("says what was preferred: %s", (_name, saved, text) => {
    expect(preferredText(reveal, saved)).toBe(text);
  });

  it("names the blind buttons", () => {
    expect(revealedNames(reveal)).toEqual({ A: "mix-v1.wav", B: "mix-v2.flac" });
    expect(revealedNames(undefined)).toEqual({});
    expect(fileName("plain.wav")).toBe("plain.wav");
  });
});
