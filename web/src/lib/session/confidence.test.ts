import { describe, expect, it } from "vitest";
import { confidenceColour, confidenceLevel, stars } from "./confidence";

describe("confidence", () => {
  it.each([
    [1, "★☆☆☆☆", "low", "#ff5c5c"],
    [2, "★★☆☆☆", "low", "#ff5c5c"],
    [3, "★★★☆☆", "mid", "#ffcf6b"],
    [4, "★★★★☆", "high", "#5cd67a"],
    [5, "★★★★★", "high", "#5cd67a"],
  ])("%i shows %s at level %s", (c, text, level, colour) => {
    expect([stars(c), confidenceLevel(c), confidenceColour(c)]).toEqual([text, level, colour]);
  });
});
