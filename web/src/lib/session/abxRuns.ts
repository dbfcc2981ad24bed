// The ABX runs of one session: the run on screen and every run the record
// will carry, in the order started. A run that ends with at least one answer
// is recorded at once, with whether it stopped short of its target and
// whether each answer was shown; discarding it marks it discarded and keeps
// it, so no run can be dropped to let a better one stand alone.
//   initialRuns
//   isRunning(runs)
//   startNewRun(runs, target, random, now, feedback)
//   answer(runs, lane, random, now)  // ends and records the run at its target
//   finishRun(runs)                  // "End run"
//   discardRun(runs)                 // only the ended run on screen
//   retarget(runs, target)           // a running run ends once its answers reach the new target
//   showFeedback(runs)               // "Show each answer" turned on: the running run is a training run
//   summaryRun(recorded)             -> index of the first run that reached its target without feedback, or null
//   isExploratory(run)               -> stopped early or with each answer shown: no significance claim
//   encodeRuns(runs) / decodeRuns(text) -> tab storage; a run in progress comes back ended, stopped early

import { answerTrial, clampTarget, endRun, MAX_TARGET, startRun } from "./abx";
import type { AbxLane, AbxRun, AbxTrial, RandomSource } from "./abx";
import { isObject, storedCopy } from "./persistence";

export interface RecordedRun {
  target: number;
  feedback: boolean;
  discarded: boolean;
  stopped_early: boolean;
  trials: AbxTrial[];
}

export interface AbxRuns {
  current: AbxRun | null;
  // Whether the run on screen showed each answer at any point.
  feedback: boolean;
  recorded: RecordedRun[];
  // Whether the ended run on screen is discarded (or had no answer to keep).
  discarded: boolean;
}

export const initialRuns: AbxRuns = { current: null, feedback: false, recorded: [], discarded: false };

export function isRunning(runs: AbxRuns): boolean {
  return runs.current !== null && !runs.current.ended;
}

export function startNewRun(runs: AbxRuns, target: number, random: RandomSource, now: number, feedback = false): AbxRuns {
  if (isRunning(runs)) return runs;
  return { ...runs, current: startRun(target, random, now), feedback, discarded: false };
}

function recordedOf(run: AbxRun, feedback: boolean): RecordedRun {
  return { target: run.target, feedback, discarded: false, stopped_early: run.trials.length < run.target, trials: run.trials };
}

function settle(runs: AbxRuns, run: AbxRun): AbxRuns {
  if (!run.ended) return { ...runs, current: run };
  if (run.trials.length === 0) return { ...runs, current: run, discarded: true };
  return { ...runs, current: run, recorded: [...runs.recorded, recordedOf(run, runs.feedback)], discarded: false };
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
  if (runs.current === null || !runs.current.ended || runs.discarded || runs.recorded.length === 0) return runs;
  const recorded = [...runs.recorded];
  recorded[recorded.length - 1] = { ...recorded[recorded.length - 1], discarded: true };
  return { ...runs, recorded, discarded: true };
}

export function retarget(runs: AbxRuns, target: number): AbxRuns {
  if (!isRunning(runs)) return runs;
  const run = { ...runs.current!, target: clampTarget(target) };
  return settle(runs, run.trials.length >= run.target ? endRun(run) : run);
}

export function showFeedback(runs: AbxRuns): AbxRuns {
  return isRunning(runs) && !runs.feedback ? { ...runs, feedback: true } : runs;
}

export function isExploratory(run: RecordedRun): boolean {
  return run.stopped_early || run.feedback;
}

// Discarded runs count too: discarding a complete run must not let a later
// one stand in for it.
export function summaryRun(recorded: readonly RecordedRun[]): number | null {
  const index = recorded.findIndex((run) => !isExploratory(run));
  return index < 0 ? null : index;
}

// What the tab keeps: the recorded runs, and the answers of a run still
// going, which a reload ends.
export function encodeRuns(runs: AbxRuns): string {
  const going = isRunning(runs) && runs.current!.trials.length > 0 ? [recordedOf({ ...runs.current!, ended: true }, runs.feedback)] : [];
  return JSON.stringify({ version: 1, runs: [...runs.recorded, ...going] });
}

const LANES: readonly unknown[] = ["A", "B"];

function trialOf(value: unknown): AbxTrial | undefined {
  if (!isObject(value) || !LANES.includes(value.x) || !LANES.includes(value.answer)) return undefined;
  if (typeof value.ms !== "number" || !Number.isInteger(value.ms) || value.ms < 0) return undefined;
  return { x: value.x as AbxLane, answer: value.answer as AbxLane, ms: value.ms };
}

function runOf(value: unknown): RecordedRun | undefined {
  if (!isObject(value) || !Array.isArray(value.trials) || value.trials.length === 0) return undefined;
  const { target, feedback, discarded } = value;
  if (typeof target !== "number" || !Number.isInteger(target) || target < 1 || target > MAX_TARGET) return undefined;
  if (typeof feedback !== "boolean" || typeof discarded !== "boolean") return undefined;
  const trials = value.trials.map(trialOf);
  if (!trials.every((trial) => trial !== undefined)) return undefined;
  return { target, feedback, discarded, stopped_early: trials.length < target, trials: trials as AbxTrial[] };
}

// Anything that is not a whole, valid copy restores nothing.
export function decodeRuns(text: string | null): AbxRuns | null {
  const parsed = storedCopy(text);
  if (!parsed || !Array.isArray(parsed.runs)) return null;
  const recorded = parsed.runs.map(runOf);
  if (!recorded.every((run) => run !== undefined)) return null;
  return { ...initialRuns, recorded: recorded as RecordedRun[] };
}
