import { describe, expect, it } from "vitest";
import { middleEllipsis } from "./middleEllipsis";

describe("middleEllipsis", () => {
  const within = (width: number) => (text: string) => Array.from(text).length <= width;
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
