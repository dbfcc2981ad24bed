// What survives a reload of the tab until the conclusion: the ledger with its
// undo history, the region and the saved verdict, as sessionStorage text.
//   storageKey(audioUrls)      -> "quellmark-compare:" + FNV-1a hash of the session's audio ids
//   encodeKept(kept)           -> text to store
//   decodeKept(text)           -> Kept, or null for anything that is not a whole, valid copy
//   restoredNotice(count, runs) -> "Restored N observations from this tab", "… and M ABX runs …"
//   readStorage / writeStorage / removeStorage -> sessionStorage, failures swallowed
//   keptTabToken / keepTabToken / forgetTabToken -> the access token the tab keeps

import type { Candidate } from "../core/lanes";
import type { Ledger, Observation } from "./ledger";
import type { Region } from "../core/playhead";
import type { SavedVerdict } from "./conclusion";

export interface Kept {
  ledger: Ledger;
  region: Region | null;
  saved: SavedVerdict | null;
}

// The audio ids name the session's lanes (random in a blind session), so a
// different session in the same tab never picks up these notes.
export function storageKey(audioUrls: readonly string[]): string {
  let hash = 0x811c9dc5;
  for (const char of audioUrls.join("\n")) {
    hash ^= char.codePointAt(0)!;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `quellmark-compare:${hash.toString(16).padStart(8, "0")}`;
}

export function encodeKept(kept: Kept): string {
  return JSON.stringify({ version: 1, ...kept });
}

export const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

// A kept copy in the tab's storage: whole JSON of the one version this page
// writes, or nothing.
export function storedCopy(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  return isObject(parsed) && parsed.version === 1 ? parsed : null;
}
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const CANDIDATES: readonly Candidate[] = ["A", "B", "both", null];

function regionOf(value: unknown): Region | null | undefined {
  if (value === null) return null;
  if (!isObject(value) || !isNumber(value.start) || !isNumber(value.end) || value.start > value.end) return undefined;
  return { start: value.start, end: value.end };
}

function observationOf(value: unknown): Observation | undefined {
  if (!isObject(value)) return undefined;
  const { id, at, position, loop, candidate, text } = value;
  const pinnedRegion = regionOf(value.pinnedRegion ?? null);
  if (typeof id !== "string" || typeof at !== "string" || typeof text !== "string") return undefined;
  if (position !== null && !isNumber(position)) return undefined;
  if (loop !== 0 && loop !== null) return undefined;
  if (!CANDIDATES.includes(candidate as Candidate) || pinnedRegion === undefined) return undefined;
  return { id, at, position, loop, candidate: candidate as Candidate, text, pinnedRegion };
}

function listOf(value: unknown): Observation[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const list = value.map(observationOf);
  return list.every((o) => o !== undefined) ? (list as Observation[]) : undefined;
}

function historyOf(value: unknown): Observation[][] | undefined {
  if (!Array.isArray(value)) return undefined;
  const lists = value.map(listOf);
  return lists.every((l) => l !== undefined) ? (lists as Observation[][]) : undefined;
}

function savedOf(value: unknown): SavedVerdict | null | undefined {
  if (value === null) return null;
  if (!isObject(value) || !isObject(value.verdict) || typeof value.context !== "string") return undefined;
  const { preference, confidence, criterion, summary } = value.verdict;
  if (![null, "A", "B", "none"].includes(preference as string | null)) return undefined;
  if (confidence !== null && !(Number.isInteger(confidence) && (confidence as number) >= 1 && (confidence as number) <= 5)) return undefined;
  if (typeof criterion !== "string" || typeof summary !== "string") return undefined;
  return {
    verdict: { preference: preference as SavedVerdict["verdict"]["preference"], confidence: confidence as number | null, criterion, summary },
    context: value.context,
  };
}

export function decodeKept(text: string | null): Kept | null {
  const parsed = storedCopy(text);
  if (!parsed || !isObject(parsed.ledger)) return null;
  const observations = listOf(parsed.ledger.observations);
  const past = historyOf(parsed.ledger.past);
  const future = historyOf(parsed.ledger.future);
  const region = regionOf(parsed.region);
  const saved = savedOf(parsed.saved);
  if (!observations || !past || !future || region === undefined || saved === undefined) return null;
  return { ledger: { observations, past, future }, region, saved };
}

export function restoredNotice(count: number, runs = 0): string {
  const observations = `Restored ${count} observation${count === 1 ? "" : "s"}`;
  if (runs === 0) return `${observations} from this tab`;
  return `${observations} and ${runs} ABX run${runs === 1 ? "" : "s"} from this tab`;
}

// sessionStorage can be missing or full (private modes, quotas); keeping
// notes is a convenience, so a failure only means nothing is kept.
export function readStorage(key: string): string | null {
  try {
    return window.sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, text: string): boolean {
  try {
    window.sessionStorage.setItem(key, text);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: string): void {
  try {
    window.sessionStorage.removeItem(key);
  } catch {
    // Nothing to clear.
  }
}

// The access token the page was opened with, kept so that a reload is
// admitted once the address no longer shows it; the conclusion ends the run,
// and with it the token's use.
const TOKEN_KEY = "quellmark-compare:token";
export const keptTabToken = (): string | null => readStorage(TOKEN_KEY);
export const keepTabToken = (token: string): boolean => writeStorage(TOKEN_KEY, token);
export const forgetTabToken = (): void => removeStorage(TOKEN_KEY);

