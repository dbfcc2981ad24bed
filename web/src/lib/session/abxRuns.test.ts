import { describe, expect, it } from "vitest";
import type { RandomSource } from "./abx";
import { DEFAULT_SEQUENTIAL, type Boundaries } from "./abxDesign";
import {
  answer,
  changeDesign,
  giveBoundaries,
  isExploratory,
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

const fixed = (trials: number) => ({ design: { kind: "fixed" as const, trials, alpha: 0.05 }, design_changes: [], stop: null });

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
        ...fixed(2),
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
    const recorded = flags.map((f) => ({ target: 4, ...fixed(4), trials: [], discarded: false, ...f }));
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
      { target: 16, ...fixed(16), feedback: true, discarded: false, stopped_early: true, trials: going.current!.trials },
    ]);
    // A run going without an answer leaves nothing to restore.
    expect(decodeRuns(encodeRuns(playRun(16, [], kept)))!.recorded).toEqual(kept.recorded);
  });

  // Looks 1-4 of a made-up sequential design: 3 right of 3 stops it as
  // significant, 0 of 2 as not; at the last look everything decides.
  const boundaries: Boundaries = { upper: [null, null, 3, 3], lower: [null, 0, 0, 2] };
  const sequential = { ...DEFAULT_SEQUENTIAL, max_trials: 4 };

  it.each([
    ["the upper boundary", ["A", "B", "A"], "upper", 3],
    ["the lower boundary", ["B", "A"], "lower", 2],
    ["the last look", ["A", "A", "B", "A"], "lower", 4],
  ] as const)("a sequential run stops on %s", (_name, answers, stop, trials) => {
    const random = alternating();
    let runs = startNewRun(initialRuns, sequential, random, 0, false, boundaries);
    answers.forEach((lane, i) => {
      runs = answer(runs, lane, random, i + 1);
    });
    expect(isRunning(runs)).toBe(false);
    expect(runs.recorded[0].stop).toBe(stop);
    expect(runs.recorded[0].trials).toHaveLength(trials);
    expect(isExploratory(runs.recorded[0])).toBe(false);
    expect(runs.recorded[0].stopped_early).toBe(trials < 4);
  });

  it("a sequential run takes no answer until its boundaries come", () => {
    const random = alternating();
    const waiting = startNewRun(initialRuns, sequential, random, 0);
    expect(answer(waiting, "A", random, 1)).toBe(waiting);
    expect(giveBoundaries(waiting, DEFAULT_SEQUENTIAL, boundaries)).toBe(waiting);  // another design's
    const ready = giveBoundaries(waiting, sequential, boundaries);
    expect(answer(ready, "A", random, 1).current!.trials).toHaveLength(1);
  });

  it("the design is free until the first answer, then every change is recorded and makes the run exploratory", () => {
    const random = alternating();
    let runs = changeDesign(startNewRun(initialRuns, 16, random, 0), sequential, boundaries);
    expect(runs.current!.designChanges).toEqual([]);
    expect(runs.current!.target).toBe(4);
    runs = answer(runs, "A", random, 1);
    runs = changeDesign(runs, { kind: "fixed", trials: 2, alpha: 0.05 });
    expect(isRunning(runs)).toBe(true);
    runs = answer(runs, "B", random, 2);
    expect(runs.recorded[0].design_changes).toEqual([{ trial: 1, design: { kind: "fixed", trials: 2, alpha: 0.05 } }]);
    expect(isExploratory(runs.recorded[0])).toBe(true);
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
