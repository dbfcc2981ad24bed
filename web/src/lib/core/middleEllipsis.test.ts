import { describe, expect, it } from "vitest";
import { differingSpan, middleEllipsis } from "./middleEllipsis";

const within = (width: number) => (text: string) => Array.from(text).length <= width;

describe("middleEllipsis", () => {
  it.each([
    ["a name that fits", "take-one.wav", 40, "take-one.wav"],
    ["a name exactly as wide", "take-one.wav", 12, "take-one.wav"],
    ["a long master", "Album_Master_Final_Master_v2.flac", 21, "Album_Ma…ster_v2.flac"],
    ["a room for the ellipsis only", "Album_Master_v2.flac", 1, "…"],
    ["no room at all", "Album_Master_v2.flac", 0, "…"],
    ["characters outside the basic plane", "𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞.wav", 8, "𝄞𝄞…𝄞.wav"],
  ])("shortens %s", (_name, text, width, expected) => {
    expect(middleEllipsis(text, within(width))).toBe(expected);
  });
});

describe("middleEllipsis beside other names", () => {
  const long = "Album_Master_Final_For_Streaming_Reference_2024";
  it.each([
    ["versions in the middle", "Master_v1_Final_Streaming_Reference.flac", "Master_v2_Final_Streaming_Reference.flac", 20, "Maste…_v1_F…nce.flac", "Maste…_v2_F…nce.flac"],
    ["versions before different extensions", `${long}_v1.flac`, `${long}_v2.wav`, 16, "Al…_2024_v1.flac", "Alb…_2024_v2.wav"],
    ["versions at the start", "v1_Album_Master_Final_Reference.wav", "v2_Album_Master_Final_Reference.wav", 14, "v1_Albu…ce.wav", "v2_Albu…ce.wav"],
    ["a name that only adds a suffix", "Album_Master_Final_Reference.wav", "Album_Master_Final_Reference_edit.wav", 16, "Alb…eference.wav", "Al…ence_edit.wav"],
    ["a name with a distinct start", "take-one-of-the-long-session.wav", "other-take-of-the-long-session.wav", 14, "take-one-o…wav", "other-take-…av"],
  ])("keeps %s apart", (_name, a, b, width, shownA, shownB) => {
    const a2 = middleEllipsis(a, within(width), [b]);
    const b2 = middleEllipsis(b, within(width), [a]);
    expect([a2, b2]).toEqual([shownA, shownB]);
    expect(a2).not.toBe(b2);
  });

  it("tells apart every pair of three long names at every width", () => {
    const names = ["Mix_v1_Final_Streaming_Master.wav", "Mix_v2_Final_Streaming_Master.wav", "Mix_v2_Final_Streaming_Master_b.wav"];
    for (let width = 6; width < 40; width++) {
      const shown = names.map((name) => middleEllipsis(name, within(width), names.filter((other) => other !== name)));
      expect(new Set(shown).size, `${width}: ${shown.join(" | ")}`).toBe(3);
      for (const text of shown) expect(Array.from(text).length).toBeLessThanOrEqual(width);
    }
  });
});

describe("differingSpan", () => {
  it.each([
    ["no other name", "a_v1.wav", [], null],
    ["an identical name", "a_v1.wav", ["a_v1.wav"], null],
    ["one differing character", "a_v1.wav", ["a_v2.wav"], [3, 4]],
    ["the most alike of two", "a_v1_x.wav", ["b.wav", "a_v2_x.wav"], [3, 4]],
    ["a name the other extends", "a.wav", ["a_b.wav"], [0, 2]],
  ])("finds %s", (_name, text, others, expected) => {
    expect(differingSpan(text, others)).toEqual(expected);
  });
});
