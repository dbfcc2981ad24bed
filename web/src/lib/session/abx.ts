// ABX trials: the run's state machine, the hidden draw of X, and the
// statistics shown when a run ends.
//   drawIndex(count, random)          -> uniform integer in 0..count-1, no modulo bias
//   drawX(random)                     -> "A" or "B"
//   startRun(design, random, now, boundaries?) -> a running AbxRun with its first X (a number: a fixed design of that many trials)
//   answerTrial(run, answer, random, now, behaviour?) -> the run with one more trial (ended at the target or on a boundary)
//   awaitingBoundaries(run)           -> a sequential run whose boundaries have not come yet takes no answer
//   endRun(run)                       -> the run, ended
//   runScore(trials)                  -> {correct, total}
//   binomialTail(k, n)                -> P(K >= k), K ~ Binomial(n, 1/2), exact for n <= 1000
//   formatScore(correct, total)       -> "12 / 16 correct"
//   formatPValue(p)                   -> "p = 0.03841 (significant at 5 %)"
//   abxBody(trials)                   -> the record body's "quellmark.abx" member
// `now` is milliseconds on any monotonic clock (the page passes performance.now()).
// `random` fills a Uint32Array like crypto.getRandomValues; tests inject a seeded one.

import { boundaryStop, designTrials, type AbxDesign, type Boundaries } from "./abxDesign";

export type AbxLane = "A" | "B";

// What the listener did during one trial.
export interface TrialBehaviour {
  listened_ms: { A: number; B: number; X: number };
  switches: number;
  // The loop region in use when answering.
  loop: { start_ms: number; end_ms: number } | null;
}

export interface AbxTrial extends Partial<TrialBehaviour> {
  x: AbxLane;
  answer: AbxLane;
  ms: number;
}

export interface DesignChange {
  trial: number;
  design: AbxDesign;
}

export interface AbxRun {
  target: number;
  design: AbxDesign;
  // Every change after the first trial: the run is then exploratory.
  designChanges: DesignChange[];
  // A sequential design's, from the server; null until they come.
  boundaries: Boundaries | null;
  // The boundary the run ended on, if any.
  stop: "upper" | "lower" | null;
  trials: AbxTrial[];
  // The lane the current trial's X plays; meaningless once the run has ended.
  x: AbxLane;
  trialStartedAt: number;
  ended: boolean;
}

export type RandomSource = (array: Uint32Array) => Uint32Array;

export const browserRandom: RandomSource = (array) => crypto.getRandomValues(array);

export const DEFAULT_TARGET = 16;
// The page's p-value stays exact up to here; the server recomputes it anyway.
export const MAX_TARGET = 1000;

const RANGE = 2 ** 32;

// Rejection sampling over 32-bit draws: values at or above the largest
// multiple of `count` below 2^32 are drawn again, so every index is equally
// likely. With count 2 nothing is ever rejected, but the rule holds for any
// count and costs nothing.
export function drawIndex(count: number, random: RandomSource = browserRandom): number {
  if (!Number.isInteger(count) || count < 1 || count > RANGE) throw new RangeError(`cannot draw among ${count}`);
  const limit = RANGE - (RANGE % count);
  const word = new Uint32Array(1);
  for (;;) {
    random(word);
    if (word[0] < limit) return word[0] % count;
  }
}

export function drawX(random: RandomSource = browserRandom): AbxLane {
  return drawIndex(2, random) === 0 ? "A" : "B";
}

export function clampTarget(value: number): number {
  if (!Number.isFinite(value)) return DEFAULT_TARGET;
  return Math.min(MAX_TARGET, Math.max(1, Math.round(value)));
}

export function startRun(design: AbxDesign | number, random: RandomSource, now: number, boundaries: Boundaries | null = null): AbxRun {
  const declared: AbxDesign = typeof design === "number" ? { kind: "fixed", trials: clampTarget(design), alpha: 0.05 } : design;
  return {
    target: designTrials(declared),
    design: declared,
    designChanges: [],
    boundaries: declared.kind === "sequential" ? boundaries : null,
    stop: null,
    trials: [],
    x: drawX(random),
    trialStartedAt: now,
    ended: false,
  };
}

export function awaitingBoundaries(run: AbxRun): boolean {
  return run.design.kind === "sequential" && run.boundaries === null;
}

// An answer closes the trial and draws the next X; the run ends when the
// target is reached or a sequential design's boundary is crossed. Answers to
// an ended run, or to a sequential run without its boundaries, change nothing.
export function answerTrial(run: AbxRun, answer: AbxLane, random: RandomSource, now: number, behaviour?: TrialBehaviour): AbxRun {
  if (run.ended || awaitingBoundaries(run)) return run;
  const ms = Math.max(0, Math.round(now - run.trialStartedAt));
  const trials = [...run.trials, { x: run.x, answer, ms, ...behaviour }];
  const correct = trials.filter((trial) => trial.x === trial.answer).length;
  const stop = run.boundaries ? boundaryStop(run.boundaries, correct, trials.length) : null;
  if (stop !== null || trials.length >= run.target) return { ...run, trials, stop, ended: true };
  return { ...run, trials, x: drawX(random), trialStartedAt: now };
}

export function endRun(run: AbxRun): AbxRun {
  return run.ended ? run : { ...run, ended: true };
}

export function runScore(trials: readonly AbxTrial[]): { correct: number; total: number } {
  return { correct: trials.filter((trial) => trial.x === trial.answer).length, total: trials.length };
}

function bitLength(value: bigint): number {
  return value === 0n ? 0 : value.toString(2).length;
}

// Sum of C(n, i) for i = k..n as an exact integer, divided by 2^n at the
// end. For n <= 1000 the numerator has at most 1001 bits, which a double's
// exponent holds, and Number() of a BigInt rounds correctly, so the only
// rounding is that one conversion: the result is the double nearest the
// true value. Larger n keep the leading 64 bits and scale, which is still
// accurate to the last few bits.
export function binomialTail(k: number, n: number): number {
  if (!Number.isInteger(n) || n < 0 || !Number.isInteger(k)) throw new RangeError(`no tail for k=${k}, n=${n}`);
  if (k <= 0) return 1;
  if (k > n) return 0;
  let coefficient = 1n;
  let sum = 0n;
  const big = BigInt(n);
  for (let i = 0; i <= n; i++) {
    if (i > 0) coefficient = (coefficient * (big - BigInt(i) + 1n)) / BigInt(i);
    if (i >= k) sum += coefficient;
  }
  const bits = bitLength(sum);
  if (bits <= 1000) return Number(sum) / 2 ** n;
  const drop = bits - 64;
  return Number(sum >> BigInt(drop)) * 2 ** (drop - n);
}

export function formatScore(correct: number, total: number): string {
  return `${correct} / ${total} correct`;
}

export const SIGNIFICANCE = 0.05;

// Four significant digits; tiny values keep them in exponent form rather
// than rounding to zero.
export function formatPValue(p: number): string {
  return `p = ${p.toPrecision(4)}${p < SIGNIFICANCE ? " (significant at 5 %)" : ""}`;
}

export interface AbxBody {
  trials: AbxTrial[];
}

export function abxBody(trials: readonly AbxTrial[]): AbxBody {
  return {
    trials: trials.map(({ x, answer, ms, listened_ms, switches, loop }) => ({
      x,
      answer,
      ms,
      ...(listened_ms === undefined ? {} : { listened_ms }),
      ...(switches === undefined ? {} : { switches }),
      ...(loop === undefined ? {} : { loop }),
    })),
  };
}

// What the listener plays in a trial: one of the two known lanes, or the unknown.
export type AbxChoice = "A" | "B" | "X";
