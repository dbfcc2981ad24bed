// The ABX runs of one session: the run on screen and every run the record
// will carry, in the order started. A run that ends with at least one answer
// is recorded at once, with whether it stopped short of its target and
// whether each answer was shown; discarding it marks it discarded and keeps
// it, so no run can be dropped to let a better one stand alone.
//   initialRuns
//   isRunning(runs)
//   startNewRun(runs, design, random, now, feedback, boundaries?)
//   answer(runs, lane, random, now, behaviour?) // ends and records the run at its target or on a boundary
//   finishRun(runs)                  // "End run"
//   discardRun(runs)                 // only the ended run on screen
//   changeDesign(runs, design, boundaries) // free before the first answer; after it, recorded and exploratory
//   retarget(runs, target)           // changeDesign with another number of trials
//   giveBoundaries(runs, design, boundaries) // the server's boundaries for the running run's design
//   showFeedback(runs)               // "Show each answer" turned on: the running run is a training run
//   summaryRun(recorded)             -> index of the first run that ended as its design says, or null
//   isExploratory(run)               -> ended outside its design, with each answer shown or after a change of design
//   currentExploratory(runs)         -> the same for the run on screen
//   encodeRuns(runs) / decodeRuns(text) -> tab storage; a run in progress comes back ended, stopped early

import { answerTrial, clampTarget, endRun, MAX_TARGET, startRun } from "./abx";
import type { AbxLane, AbxRun, AbxTrial, DesignChange, RandomSource, TrialBehaviour } from "./abx";
import { designTrials, sameDesign, withTrials, type AbxDesign, type Boundaries } from "./abxDesign";
import { isObject, storedCopy } from "./persistence";

export interface RecordedRun {
  target: number;
  design: AbxDesign;
  design_changes: DesignChange[];
  // The sequential boundary the run ended on (the page's own note; the server recomputes it).
  stop: "upper" | "lower" | null;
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

export function startNewRun(
  runs: AbxRuns, design: AbxDesign | number, random: RandomSource, now: number, feedback = false, boundaries: Boundaries | null = null,
): AbxRuns {
  if (isRunning(runs)) return runs;
  return { ...runs, current: startRun(design, random, now, boundaries), feedback, discarded: false };
}

function recordedOf(run: AbxRun, feedback: boolean): RecordedRun {
  return {
    target: run.target,
    design: run.design,
    design_changes: run.designChanges,
    stop: run.stop,
    feedback,
    discarded: false,
    stopped_early: run.trials.length < run.target,
    trials: run.trials,
  };
}

function settle(runs: AbxRuns, run: AbxRun): AbxRuns {
  if (!run.ended) return { ...runs, current: run };
  if (run.trials.length === 0) return { ...runs, current: run, discarded: true };
  return { ...runs, current: run, recorded: [...runs.recorded, recordedOf(run, runs.feedback)], discarded: false };
}

export function answer(runs: AbxRuns, lane: AbxLane, random: RandomSource, now: number, behaviour?: TrialBehaviour): AbxRuns {
  if (!isRunning(runs)) return runs;
  const next = answerTrial(runs.current!, lane, random, now, behaviour);
  return next === runs.current ? runs : settle(runs, next);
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

// The design is the run's from its first answer: before it a change simply
// replaces the design; after it, the change is recorded with the number of
// answers given, and the run can no longer support a significance claim.
export function changeDesign(runs: AbxRuns, design: AbxDesign, boundaries: Boundaries | null = null): AbxRuns {
  if (!isRunning(runs) || sameDesign(runs.current!.design, design)) return runs;
  const current = runs.current!;
  const designChanges = current.trials.length === 0 ? current.designChanges : [...current.designChanges, { trial: current.trials.length, design }];
  const run: AbxRun = {
    ...current,
    design,
    target: designTrials(design),
    designChanges,
    boundaries: design.kind === "sequential" ? boundaries : null,
  };
  return settle(runs, run.trials.length >= run.target ? endRun(run) : run);
}

export function retarget(runs: AbxRuns, target: number): AbxRuns {
  if (!isRunning(runs)) return runs;
  return changeDesign(runs, withTrials(runs.current!.design, clampTarget(target)), runs.current!.boundaries);
}

export function giveBoundaries(runs: AbxRuns, design: AbxDesign, boundaries: Boundaries): AbxRuns {
  const current = runs.current;
  if (!isRunning(runs) || current!.boundaries !== null || current!.design.kind !== "sequential" || !sameDesign(current!.design, design)) return runs;
  return { ...runs, current: { ...current!, boundaries } };
}

export function showFeedback(runs: AbxRuns): AbxRuns {
  return isRunning(runs) && !runs.feedback ? { ...runs, feedback: true } : runs;
}

export function isExploratory(run: RecordedRun): boolean {
  if (run.feedback || run.design_changes.length > 0) return true;
  return run.design.kind === "sequential" ? run.stop === null : run.stopped_early;
}

// The run on screen, once it has answers: whether it can support no claim.
export function currentExploratory(runs: AbxRuns): boolean {
  return runs.current !== null && isExploratory(recordedOf(runs.current, runs.feedback));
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
  const behaviour: Partial<TrialBehaviour> = {};
  if (isObject(value.listened_ms)) behaviour.listened_ms = value.listened_ms as TrialBehaviour["listened_ms"];
  if (typeof value.switches === "number" && Number.isInteger(value.switches)) behaviour.switches = value.switches;
  if (value.loop === null || isObject(value.loop)) behaviour.loop = value.loop as TrialBehaviour["loop"];
  return { x: value.x as AbxLane, answer: value.answer as AbxLane, ms: value.ms, ...behaviour };
}

function runOf(value: unknown): RecordedRun | undefined {
  if (!isObject(value) || !Array.isArray(value.trials) || value.trials.length === 0) return undefined;
  const { target, feedback, discarded } = value;
  if (typeof target !== "number" || !Number.isInteger(target) || target < 1 || target > MAX_TARGET) return undefined;
  if (typeof feedback !== "boolean" || typeof discarded !== "boolean") return undefined;
  const trials = value.trials.map(trialOf);
  if (!trials.every((trial) => trial !== undefined)) return undefined;
  // Runs kept before designs were declared were fixed runs of their target.
  const design = isObject(value.design) ? (value.design as unknown as AbxDesign) : ({ kind: "fixed", trials: target, alpha: 0.05 } as AbxDesign);
  const design_changes = Array.isArray(value.design_changes) ? (value.design_changes as DesignChange[]) : [];
  const stop = value.stop === "upper" || value.stop === "lower" ? value.stop : null;
  return { target, design, design_changes, stop, feedback, discarded, stopped_early: trials.length < target, trials: trials as AbxTrial[] };
}

// Anything that is not a whole, valid copy restores nothing.
export function decodeRuns(text: string | null): AbxRuns | null {
  const parsed = storedCopy(text);
  if (!parsed || !Array.isArray(parsed.runs)) return null;
  const recorded = parsed.runs.map(runOf);
  if (!recorded.every((run) => run !== undefined)) return null;
  return { ...initialRuns, recorded: recorded as RecordedRun[] };
}
