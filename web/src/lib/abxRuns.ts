// The ABX runs of one session: the run on screen and the trials the record
// will carry. Only one run per session is recorded: the last one kept. A run
// that ends with at least one answer is kept at once; discarding it brings
// back the run kept before it, if any.
//   initialRuns
//   isRunning(runs)
//   startNewRun(runs, target, random, now)
//   answer(runs, lane, random, now)  // ends and keeps the run at its target
//   finishRun(runs)                  // "End run"
//   discardRun(runs)                 // only the ended run on screen
//   retarget(runs, target)           // a running run ends once its answers reach the new target

import { answerTrial, clampTarget, endRun, startRun } from "./abx";
import type { AbxLane, AbxRun, AbxTrial, RandomSource } from "./abx";

export interface AbxRuns {
  current: AbxRun | null;
  kept: AbxTrial[] | null;
  keptBefore: AbxTrial[] | null;
  // Whether the ended run on screen was discarded.
  discarded: boolean;
}

export const initialRuns: AbxRuns = { current: null, kept: null, keptBefore: null, discarded: false };

export function isRunning(runs: AbxRuns): boolean {
  return runs.current !== null && !runs.current.ended;
}

export function startNewRun(runs: AbxRuns, target: number, random: RandomSource, now: number): AbxRuns {
  if (isRunning(runs)) return runs;
  return { ...runs, current: startRun(target, random, now), discarded: false };
}

function settle(runs: AbxRuns, run: AbxRun): AbxRuns {
  if (!run.ended) return { ...runs, current: run };
  if (run.trials.length === 0) return { ...runs, current: run, discarded: true };
  return { current: run, kept: run.trials, keptBefore: runs.kept, discarded: false };
}

export function answer(runs: AbxRuns, lane: AbxLane, random: RandomSource, now: number): AbxRuns {
  if (!isRunning(runs)) return runs;
  return settle(runs, answerTrial(runs.current!, lane, random, now));
}

export function finishRun(runs: AbxRuns): AbxRuns {
  if (!isRunning(runs)) return runs;
  return settle(runs, endRun(runs.current!));
}

export function discardRun(runs: AbxRuns): AbxRuns {
  if (runs.current === null || !runs.current.ended || runs.discarded) return runs;
  return { ...runs, kept: runs.keptBefore, keptBefore: null, discarded: true };
}

export function retarget(runs: AbxRuns, target: number): AbxRuns {
  if (!isRunning(runs)) return runs;
  const run = { ...runs.current!, target: clampTarget(target) };
  return settle(runs, run.trials.length >= run.target ? endRun(run) : run);
}
