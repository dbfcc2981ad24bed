import { describe, expect, it } from "vitest";
import { recordExt } from "./recordExt";

const trial = { x: "A" as const, answer: "B" as const, ms: 1234 };

describe("recordExt", () => {
  it.each([
    ["nothing", null, null, undefined],
    ["an empty run", [], null, undefined],
    ["a run", [trial], null, { "quellmark.abx": { trials: [trial] } }],
    [
      "alignment use",
      null,
      { compensated: true, differenceHeard: false },
      { "quellmark.alignment": { compensated: true, difference_heard: false } },
    ],
    [
      "both, in wire order",
      [trial],
      { compensated: false, differenceHeard: true },
      { "quellmark.abx": { trials: [trial] }, "quellmark.alignment": { compensated: false, difference_heard: true } },
    ],
  ])("%s", (_name, trials, alignment, expected) => {
    expect(recordExt({ trials, alignment })).toEqual(expected);
  });
});
