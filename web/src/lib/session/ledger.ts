// The observation ledger with unlimited undo, as pure steps.
//   makeObservation(fields)        -> Observation (loop 0 when a region existed at pinning)
//   emptyLedger                    -> no observations, no past, no future
//   addObservation(ledger, obs), editObservation(ledger, id, text), deleteObservation(ledger, id)
//                                  each one step: current list onto `past`, `future` emptied
//   undo(ledger), redo(ledger)     no change when there is nothing to undo or redo
//   composerText(text)             -> the trimmed note to pin, or null when nothing is left
// Every function returns a new ledger and never mutates its argument.

import type { Candidate } from "../core/lanes";
import type { Region } from "../core/playhead";

export interface Observation {
  id: string;
  at: string;
  position: number | null;
  loop: 0 | null;
  candidate: Candidate;
  text: string;
  // The engine's region when the pin was made. The conclusion keeps `loop`
  // only while that same region is the one sent, so the index never points
  // at a region the listener did not hear the pin in.
  pinnedRegion: Region | null;
}

export interface Ledger {
  observations: readonly Observation[];
  past: readonly (readonly Observation[])[];
  future: readonly (readonly Observation[])[];
}

export interface PinFields {
  id: string;
  at: string;
  position: number | null;
  candidate: Candidate;
  text: string;
  region: Region | null;
}

export function makeObservation(fields: PinFields): Observation {
  const pinnedRegion = fields.region === null ? null : { start: fields.region.start, end: fields.region.end };
  return {
    id: fields.id,
    at: fields.at,
    position: fields.position,
    loop: pinnedRegion === null ? null : 0,
    candidate: fields.candidate,
    text: fields.text,
    pinnedRegion,
  };
}

export const emptyLedger: Ledger = { observations: [], past: [], future: [] };

function step(ledger: Ledger, observations: readonly Observation[]): Ledger {
  return { observations, past: [...ledger.past, ledger.observations], future: [] };
}

export function addObservation(ledger: Ledger, observation: Observation): Ledger {
  return step(ledger, [...ledger.observations, observation]);
}

// A commit counts as a step even when the text is unchanged, so undo after
// it is always a no-op the listener can see in the undo button.
export function editObservation(ledger: Ledger, id: string, text: string): Ledger {
  if (!ledger.observations.some((o) => o.id === id)) return ledger;
  return step(
    ledger,
    ledger.observations.map((o) => (o.id === id ? { ...o, text } : o)),
  );
}

export function deleteObservation(ledger: Ledger, id: string): Ledger {
  if (!ledger.observations.some((o) => o.id === id)) return ledger;
  return step(
    ledger,
    ledger.observations.filter((o) => o.id !== id),
  );
}

export function undo(ledger: Ledger): Ledger {
  if (ledger.past.length === 0) return ledger;
  return {
    observations: ledger.past[ledger.past.length - 1],
    past: ledger.past.slice(0, -1),
    future: [ledger.observations, ...ledger.future],
  };
}

export function redo(ledger: Ledger): Ledger {
  if (ledger.future.length === 0) return ledger;
  return {
    observations: ledger.future[0],
    past: [...ledger.past, ledger.observations],
    future: ledger.future.slice(1),
  };
}

export function composerText(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}
