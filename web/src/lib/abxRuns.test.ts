import { describe, expect, it } from "vitest";
import type { RandomSource } from "./abx";
import { answer, discardRun, finishRun, initialRuns, isRunning, retarget, startNewRun } from "./abxRuns";

// X is A on even draws and B on odd ones.
function alternating(): RandomSource {
  let n = 0;
  return (array) => array.fill(n++ % 2);
}

function playRun(target: number, answers: ("A" | "B")[], runs = initialRuns) {
  const random = alternating();
  let state = startNewRun(runs, target, random, 0);
  answers.forEach((lane, i) => {
    state = answer(state, lane, random, (i + 1) * 1000);
  });
  return state;
}

describe("ABX runs", () => {
  it("keeps a run once it reaches its target", () => {
    const runs = playRun(2, ["A", "A"]);
    expect(isRunning(runs)).toBe(false);
    expect(runs.kept).toEqual([
      { x: "A", answer: "A", ms: 1000 },
      { x: "B", answer: "A", ms: 1000 },
    ]);
  });

  it("keeps nothing while a run is still going", () => {
    const runs = playRun(3, ["A"]);
    expect(isRunning(runs)).toBe(true);
    expect(runs.kept).toBeNull();
  });

  it("keeps the last run kept; discarding one brings back the one before", () => {
    const first = playRun(1, ["A"]);
    const second = playRun(1, ["B"], first);
    expect(second.kept).toEqual([{ x: "A", answer: "B", ms: 1000 }]);
    const back = discardRun(second);
    expect(back.kept).toEqual(first.kept);
    expect(back.discarded).toBe(true);
    // A second discard of the same run changes nothing.
    expect(discardRun(back)).toBe(back);
    const third = discardRun(playRun(1, ["A"], back));
    expect(third.kept).toEqual(first.kept);
  });

  it("ends early on request; an empty run is never kept", () => {
    const ended = finishRun(playRun(16, ["A"]));
    expect(ended.kept).toHaveLength(1);
    const empty = finishRun(playRun(16, [], ended));
    expect(empty.kept).toEqual(ended.kept);
    expect(empty.discarded).toBe(true);
  });

  it("does not start a second run over a running one", () => {
    const runs = playRun(4, ["A"]);
    expect(startNewRun(runs, 4, alternating(), 0)).toBe(runs);
  });

  it.each([
    [8, true, null],
    [2, false, 2],
    [1, false, 2],
  ])("a new target of %i while two are answered: running %s", (target, running, kept) => {
    const runs = retarget(playRun(16, ["A", "A"]), target);
    expect(isRunning(runs)).toBe(running);
    expect(runs.kept === null ? null : runs.kept.length).toBe(kept);
  });
});
