import { describe, expect, it } from "vitest";
import { recordExt } from "./recordExt";
import type { RecordedRun } from "./abxRuns";

const trial = { x: "A" as const, answer: "B" as const, ms: 1234 };
const design = { kind: "fixed" as const, trials: 16, alpha: 0.05 };
const run: RecordedRun = { target: 16, design, design_changes: [], stop: null, feedback: false, discarded: true, stopped_early: true, trials: [trial] };
const runBody = { target: 16, design, design_changes: [], feedback: false, discarded: true, stopped_early: true, trials: [trial] };

describe("recordExt", () => {
  it.each([
    ["nothing", [], null, undefined],
    ["a run, discarded and stopped early", [run], null, { "quellmark.abx": { runs: [runBody] } }],
    [
      "alignment use",
      [],
      { compensated: true, differenceHeard: false },
      { "quellmark.alignment": { compensated: true, difference_heard: false } },
    ],
    [
      "both, every run in order",
      [run, { ...run, discarded: false, stopped_early: false, target: 1 }],
      { compensated: false, differenceHeard: true },
      {
        "quellmark.abx": { runs: [runBody, { ...runBody, discarded: false, stopped_early: false, target: 1 }] },
        "quellmark.alignment": { compensated: false, difference_heard: true },
      },
    ],
  ])("%s", (_name, runs, alignment, expected) => {
    expect(recordExt({ runs, alignment })).toEqual(expected);
  });
});
