// The verdict and the body of POST "/record", and how its answer is read.
//   VerdictDraft, defaultDraft, isDraftComplete(draft)
//   SavedVerdict {verdict, context}
//   toMilliseconds(seconds)        -> whole ms, halves upward
//   buildConclusionBody(saved, observations, region) -> ConclusionBody (members in wire order)
//   conclusionResult(ok, status, bodyText) -> {path, reveal, registration} or {error}
// Never sent: an observation's id, the "both" candidate, the SRC lane, the looping flag.

import type { Observation } from "./ledger";
import type { Region } from "../core/playhead";

export type Preference = "A" | "B" | "none";

export interface VerdictDraft {
  preference: Preference | null;
  confidence: number | null;
  criterion: string;
  summary: string;
}

export const defaultDraft: VerdictDraft = { preference: null, confidence: null, criterion: "", summary: "" };

export interface SavedVerdict {
  verdict: VerdictDraft;
  context: string;
}

export function isDraftComplete(draft: VerdictDraft): boolean {
  if (draft.preference === null) return false;
  return draft.preference === "none" || draft.confidence !== null;
}

// x * 1000 is computed in binary floating point, so 12.3456 s becomes
// 12345.599999999999 before rounding; the half-up rule still lands on 12346.
export function toMilliseconds(seconds: number): number {
  return Math.floor(seconds * 1000 + 0.5);
}

export interface ResultBody {
  preference: "A" | "B" | null;
  confidence?: number;
  criterion?: string;
  summary?: string;
}

export interface ObservationBody {
  at: string;
  text: string;
  position_ms?: number;
  candidate?: "A" | "B";
  loop?: number;
}

export interface LoopBody {
  start_ms: number;
  end_ms: number;
}

export interface ConclusionBody {
  result: ResultBody;
  observations: ObservationBody[];
  loops: LoopBody[];
  context?: string;
  // Extensions (ABX trials, alignment use); see recordExt.
  ext?: object;
}

function sameRegion(a: Region | null, b: Region | null): boolean {
  return a !== null && b !== null && a.start === b.start && a.end === b.end;
}

function observationBody(observation: Observation, region: Region | null): ObservationBody {
  const body: ObservationBody = { at: observation.at, text: observation.text };
  if (observation.position !== null) body.position_ms = toMilliseconds(observation.position);
  if (observation.candidate === "A" || observation.candidate === "B") body.candidate = observation.candidate;
  // `loops` holds the region as it is now; an index into it is only true for
  // pins made while exactly that region was selected.
  if (observation.loop !== null && sameRegion(observation.pinnedRegion, region)) body.loop = observation.loop;
  return body;
}

export function buildConclusionBody(
  saved: SavedVerdict,
  observations: readonly Observation[],
  region: Region | null,
): ConclusionBody {
  const { verdict } = saved;
  const preference = verdict.preference === "A" || verdict.preference === "B" ? verdict.preference : null;
  const result: ResultBody = { preference };
  if (preference !== null && verdict.confidence !== null) result.confidence = verdict.confidence;
  const criterion = verdict.criterion.trim();
  if (criterion !== "") result.criterion = criterion;
  const summary = verdict.summary.trim();
  if (summary !== "") result.summary = summary;

  const body: ConclusionBody = {
    result,
    observations: observations.map((o) => observationBody(o, region)),
    loops: region === null ? [] : [{ start_ms: toMilliseconds(region.start), end_ms: toMilliseconds(region.end) }],
  };
  const context = saved.context.trim();
  if (context !== "") body.context = context;
  return body;
}

export interface RevealEntry {
  label: string;
  path: string;
  gain_db?: number;
  measured_lufs?: number | null;
}

export interface Registration {
  registered: boolean;
  error?: string;
  recovery?: string;
}

// The server's own count of the kept ABX run.
export interface AbxSummary {
  // 1-based: the first run that reached its target without feedback.
  run?: number;
  correct: number;
  total: number;
  p_value: number;
  // The design's p-value (for a sequential run, under its stopping rule).
  p?: number;
}

export type ConclusionResult =
  | {
      path?: string;
      reveal?: RevealEntry[];
      registration?: Registration;
      abx?: AbxSummary;
      // A blind session's alignment pairs, as the open session document gives them.
      alignment?: unknown;
      error?: undefined;
    }
  | { error: string };

// A refusal that is not JSON (the request guard's plain text) still reads as
// an empty object, so its status becomes the message.
export function conclusionResult(ok: boolean, status: number, bodyText: string): ConclusionResult {
  let body: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(bodyText);
    if (typeof parsed === "object" && parsed !== null) body = parsed as Record<string, unknown>;
  } catch {
    body = {};
  }
  if (ok) {
    return {
      path: body.path as string | undefined,
      reveal: body.reveal as RevealEntry[] | undefined,
      registration: body.registration as Registration | undefined,
      abx: abxSummary(body.abx),
      alignment: body.alignment,
    };
  }
  return { error: typeof body.error === "string" ? body.error : `record ${status}` };
}

function abxSummary(value: unknown): AbxSummary | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const { correct, total, p_value } = value as Record<string, unknown>;
  if (typeof correct !== "number" || typeof total !== "number" || typeof p_value !== "number") return undefined;
  const { run, p } = value as Record<string, unknown>;
  const summary: AbxSummary = typeof run === "number" ? { run, correct, total, p_value } : { correct, total, p_value };
  return typeof p === "number" ? { ...summary, p } : summary;
}
