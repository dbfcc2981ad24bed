// An ABX run's design, declared before its first trial, and what the server
// computes from it (POST /abx): boundaries, power, and after the run its
// decision, interval and d′. The page shows these figures; it computes none.
//   DEFAULT_FIXED, DEFAULT_SEQUENTIAL
//   designTrials(design)                     -> the trials a run plans (fixed) or allows at most (sequential)
//   withTrials(design, n) / sameDesign(a, b)
//   boundaryStop(boundaries, correct, trials) -> "upper" | "lower" | null at the look after `trials`
//   designFigures(value) / runFigures(value)  -> the server's answer read safely, or null
//   powerSentence(design, figures)           -> "16 trials find a listener who is right 70 % of the time with probability 0.45"
//   boundarySummary(boundaries)              -> "significant at 9 of 9, 10 of 10 or 11 … ; not significant at 0 of 4 …"
//   intervalText / dPrimeText / decisionText -> what the panel shows after the run

export type AbxDesign =
  | { kind: "fixed"; trials: number; alpha: number }
  | { kind: "sequential"; max_trials: number; alpha: number; p1: number };

export const DEFAULT_FIXED: AbxDesign = { kind: "fixed", trials: 16, alpha: 0.05 };
export const DEFAULT_SEQUENTIAL: AbxDesign = { kind: "sequential", max_trials: 32, alpha: 0.05, p1: 0.7 };
// The server runs sequential designs of at most this many trials.
export const MAX_SEQUENTIAL_TRIALS = 50;
export const ALPHAS = [0.01, 0.05, 0.1] as const;
export const P1S = [0.6, 0.7, 0.8, 0.9] as const;

export function designTrials(design: AbxDesign): number {
  return design.kind === "fixed" ? design.trials : design.max_trials;
}

export function withTrials(design: AbxDesign, trials: number): AbxDesign {
  return design.kind === "fixed"
    ? { ...design, trials }
    : { ...design, max_trials: Math.min(MAX_SEQUENTIAL_TRIALS, trials) };
}

// By their values: the server writes a design's members in another order and
// names a sequential design's method.
export function sameDesign(a: AbxDesign, b: AbxDesign): boolean {
  if (a.kind === "fixed" || b.kind === "fixed") return a.kind === b.kind && designTrials(a) === designTrials(b) && a.alpha === b.alpha;
  return a.max_trials === b.max_trials && a.alpha === b.alpha && a.p1 === b.p1;
}

export interface Boundaries {
  upper: (number | null)[];
  lower: (number | null)[];
}

export function boundaryStop(boundaries: Boundaries, correct: number, trials: number): "upper" | "lower" | null {
  const look = trials - 1;
  if (look < 0 || look >= boundaries.upper.length) return null;
  const upper = boundaries.upper[look];
  const lower = boundaries.lower[look];
  if (upper !== null && correct >= upper) return "upper";
  if (lower !== null && correct <= lower) return "lower";
  return null;
}

export interface DesignFigures {
  design: AbxDesign;
  power: { p1: number; power: number }[];
  mean_trials: { p: number; trials: number }[];
  boundaries?: Boundaries;
}

export interface RunFigures extends DesignFigures {
  decision: "significant" | "not significant" | "exploratory";
  p: number | null;
  ci95: [number, number];
  d_prime: number | null;
  d_prime_ci95: [number, number | null];
  d_prime_model: string;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;
const isCounts = (value: unknown): value is (number | null)[] =>
  Array.isArray(value) && value.every((entry) => entry === null || Number.isInteger(entry));

export function designFigures(value: unknown): DesignFigures | null {
  if (!isRecord(value) || !isRecord(value.design) || !Array.isArray(value.power) || !Array.isArray(value.mean_trials)) return null;
  const { boundaries } = value;
  if (boundaries !== undefined && (!isRecord(boundaries) || !isCounts(boundaries.upper) || !isCounts(boundaries.lower))) return null;
  return value as unknown as DesignFigures;
}

export function runFigures(value: unknown): RunFigures | null {
  if (designFigures(value) === null || !isRecord(value)) return null;
  if (typeof value.decision !== "string" || !Array.isArray(value.ci95) || !Array.isArray(value.d_prime_ci95)) return null;
  return value as unknown as RunFigures;
}

const percent = (p: number) => `${Math.round(p * 100)} %`;

export function powerSentence(design: AbxDesign, figures: DesignFigures): string {
  const at = (p1: number) => figures.power.find((entry) => entry.p1 === p1)?.power;
  const listener = design.kind === "sequential" ? design.p1 : 0.7;
  const power = at(listener) ?? figures.power[figures.power.length - 1]?.power ?? 0;
  const guessing = figures.mean_trials.find((entry) => entry.p === 0.5)?.trials;
  const lead =
    design.kind === "fixed"
      ? `${design.trials} trials find`
      : `At most ${design.max_trials} trials (${guessing?.toFixed(1) ?? "?"} on average for a guesser) find`;
  return `${lead} a listener who is right ${percent(listener)} of the time with probability ${power.toFixed(2)}`;
}

// The first few looks at which each boundary can stop the run.
export function boundarySummary(boundaries: Boundaries, shown = 4): string {
  const looks = (side: (number | null)[]) =>
    side
      .map((count, look) => (count === null ? null : `${count} of ${look + 1}`))
      .filter((entry): entry is string => entry !== null);
  const upper = looks(boundaries.upper.slice(0, -1));
  const lower = looks(boundaries.lower.slice(0, -1));
  const list = (entries: string[]) =>
    entries.length === 0 ? "never" : entries.slice(0, shown).join(", ") + (entries.length > shown ? ", …" : "");
  const last = boundaries.upper.length;
  const final = boundaries.upper[last - 1];
  return (
    `Stops as significant at ${list(upper)}; as not significant at ${list(lower)}; ` +
    (final === null ? `nothing is significant at ${last}` : `at ${last}, significant from ${final} correct`)
  );
}

export function intervalText(figures: RunFigures): string {
  const [lower, upper] = figures.ci95;
  return `95 % CI ${(lower * 100).toFixed(1)} % – ${(upper * 100).toFixed(1)} % correct (Clopper–Pearson)`;
}

export function dPrimeText(figures: RunFigures): string {
  if (figures.d_prime === null) return "d′ —";
  const [lower, upper] = figures.d_prime_ci95;
  return `d′ ${figures.d_prime.toFixed(2)} (95 % CI ${lower.toFixed(2)} – ${upper === null ? "∞" : upper.toFixed(2)}, ${figures.d_prime_model})`;
}

export function decisionText(figures: RunFigures): string {
  const level = `α = ${figures.design.alpha}`;
  if (figures.decision === "exploratory") return "exploratory: the run did not end as its design says";
  return `${figures.decision} at ${level}${figures.p === null ? "" : `, p = ${figures.p.toPrecision(4)}`}`;
}
