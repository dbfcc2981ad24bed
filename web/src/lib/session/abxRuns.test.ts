import { describe, expect, it } from "vitest";
import type { RandomSource } from "./abx";
import {
  answer,
  decodeRuns,
  discardRun,
  encodeRuns,
  finishRun,
  initialRuns,
  isRunning,
  retarget,
  showFeedback,
  startNewRun,
  summaryRun,
} from "./abxRuns";

// X is A on even draws and B on odd ones.
function alternating(): RandomSource {
  let n = 0;
  return (array) => array.fill(n++ % 2);
}

function playRun(target: number, answers: ("A" | "B")[], runs = initialRuns, feedback = false) {
  const random = alternating();
  let state = startNewRun(runs, target, random, 0, feedback);
  answers.forEach((lane, i) => {
    state = answer(state, lane, random, (i + 1) * 1000);
  });
  return state;
}

describe("ABX runs", () => {
  it("records a run once it reaches its target", () => {
    const runs = playRun(2, ["A", "A"]);
    expect(isRunning(runs)).toBe(false);
    expect(runs.recorded).toEqual([
      {
        target: 2,
        feedback: false,
        discarded: false,
        stopped_early: false,
        trials: [
          { x: "A", answer: "A", ms: 1000 },
          { x: "B", answer: "A", ms: 1000 },
        ],
      },
    ]);
  });

  it("records nothing while a run is still going", () => {
    const runs = playRun(3, ["A"]);
    expect(isRunning(runs)).toBe(true);
    expect(runs.recorded).toEqual([]);
  });

  it("keeps a discarded run, marked, in its place", () => {
    const first = playRun(1, ["A"]);
    const second = discardRun(playRun(1, ["B"], first));
    expect(second.recorded.map((run) => run.discarded)).toEqual([false, true]);
    expect(second.discarded).toBe(true);
    // A second discard of the same run changes nothing.
    expect(discardRun(second)).toBe(second);
    const third = discardRun(playRun(1, ["A"], second));
    expect(third.recorded.map((run) => run.discarded)).toEqual([false, true, true]);
  });

  it("an ended-early run is stopped early; an empty run is never recorded", () => {
    const ended = finishRun(playRun(16, ["A"]));
    expect(ended.recorded).toHaveLength(1);
    expect(ended.recorded[0].stopped_early).toBe(true);
    const empty = finishRun(playRun(16, [], ended));
    expect(empty.recorded).toEqual(ended.recorded);
    expect(empty.discarded).toBe(true);
  });

  it("a run that showed each answer at any point is a feedback run", () => {
    const turnedOn = playRun(2, ["A", "B"], initialRuns, false);
    expect(turnedOn.recorded[0].feedback).toBe(false);
    const random = alternating();
    let runs = answer(showFeedback(startNewRun(initialRuns, 2, random, 0)), "A", random, 1);
    runs = answer(runs, "A", random, 2);
    expect(runs.recorded[0].feedback).toBe(true);
    expect(playRun(1, ["A"], initialRuns, true).recorded[0].feedback).toBe(true);
  });

  it.each([
    ["only exploratory runs", [{ stopped_early: true, feedback: false }, { stopped_early: false, feedback: true }], null],
    ["the first complete run without feedback, discarded or not", [{ stopped_early: true, feedback: false, discarded: true }, { stopped_early: false, feedback: false, discarded: true }, { stopped_early: false, feedback: false }], 1],
  ])("summary: %s", (_name, flags, expected) => {
    const recorded = flags.map((f) => ({ target: 4, trials: [], discarded: false, ...f }));
    expect(summaryRun(recorded)).toBe(expected);
  });

  it("does not start a second run over a running one", () => {
    const runs = playRun(4, ["A"]);
    expect(startNewRun(runs, 4, alternating(), 0)).toBe(runs);
  });

  it.each([
    [8, true, 0],
    [2, false, 1],
    [1, false, 1],
  ])("a new target of %i while two are answered: running %s", (target, running, recorded) => {
    const runs = retarget(playRun(16, ["A", "A"]), target);
    expect(isRunning(runs)).toBe(running);
    expect(runs.recorded).toHaveLength(recorded);
  });

  it("a reload brings back every run, the one in progress ended and stopped early", () => {
    const kept = discardRun(playRun(2, ["A", "A"]));
    const going = playRun(16, ["A", "B", "B"], kept, true);
    const back = decodeRuns(encodeRuns(going))!;
    expect(isRunning(back)).toBe(false);
    expect(back.recorded).toEqual([
      kept.recorded[0],
      { target: 16, feedback: true, discarded: false, stopped_early: true, trials: going.current!.trials },
    ]);
    // A run going without an answer leaves nothing to restore.
    expect(decodeRuns(encodeRuns(playRun(16, [], kept)))!.recorded).toEqual(kept.recorded);
  });

  it.each([
    ["not JSON", "{"],
    ["another version", JSON.stringify({ version: 2, runs: [] })],
    ["a trial naming SRC", JSON.stringify({ version: 1, runs: [{ target: 2, feedback: false, discarded: false, trials: [{ x: "SRC", answer: "A", ms: 1 }] }] })],
    ["a target of 0", JSON.stringify({ version: 1, runs: [{ target: 0, feedback: false, discarded: false, trials: [{ x: "A", answer: "A", ms: 1 }] }] })],
  ])("restores nothing from %s", (_name, text) => {
    expect(decodeRuns(text)).toBeNull();
  });
});
