import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { liveCandidate, type Candidate } from "../lib/core/lanes";
import type { SessionDocument } from "../lib/core/session";
import type { SavedVerdict } from "../lib/session/conclusion";
import {
  addObservation,
  composerText,
  deleteObservation,
  editObservation,
  emptyLedger,
  makeObservation,
  redo,
  undo,
  type Ledger,
} from "../lib/session/ledger";
import { decodeKept, encodeKept, readStorage, removeStorage, storageKey, writeStorage } from "../lib/session/persistence";
import type { EngineControls } from "./useEngineMirror";
import type { Loaded } from "./useBootstrap";

export interface KeptNotes {
  ledger: Ledger;
  // The observation highlighted in the ledger and on the stage display.
  activePin: string | null;
  setActivePin: (id: string | null) => void;
  // The note input, which the Tab key focuses.
  composerRef: RefObject<HTMLInputElement>;
  // Pins on the live candidate or both (or none while SRC is live), where
  // the engine is now; nothing once concluded.
  pin: (candidate: Candidate, text: string) => void;
  // The composer's submission: false when nothing is left to pin once trimmed.
  submitNote: (text: string, both: boolean) => boolean;
  undo: () => void;
  redo: () => void;
  edit: (id: string, text: string) => void;
  remove: (id: string) => void;
  saved: SavedVerdict | null;
  saveVerdict: (verdict: SavedVerdict) => void;
  // The observations the tab brought back on load; null when it brought nothing.
  restored: number | null;
  // The observations that have a position, as the stage display draws them.
  pins: { id: string; position: number; candidate: Candidate }[];
  // The preferred lane with its confidence, once a verdict names one.
  preferred: { label: "A" | "B"; confidence: number } | null;
}

// The listener's notes and verdict. Until the conclusion, the notes, their
// undo history, the region and the verdict are kept in the tab's
// sessionStorage, keyed by the session, and come back on a reload: once,
// when the engine appears.
export function useKeptNotes(
  engine: Pick<EngineControls, "mirror" | "engineRef" | "refresh">,
  loaded: Loaded | null,
  session: SessionDocument | null,
  concluded: boolean,
): KeptNotes {
  const { mirror, engineRef, refresh } = engine;
  const [ledger, setLedger] = useState<Ledger>(emptyLedger);
  const [activePin, setActivePin] = useState<string | null>(null);
  const [saved, setSaved] = useState<SavedVerdict | null>(null);
  const [restored, setRestored] = useState<number | null>(null);
  const [keepKey, setKeepKey] = useState<string | null>(null);
  const composerRef = useRef<HTMLInputElement>(null);

  // `loaded` itself changes whenever more of the pictures arrive; the engine
  // and the lanes' addresses stay.
  const attached = loaded?.engine;
  const key = loaded && session ? storageKey([loaded.pair.a.audio, loaded.pair.b.audio, session.source?.audio ?? ""]) : null;
  useEffect(() => {
    if (!attached || key === null) return;
    const kept = decodeKept(readStorage(key));
    if (kept) {
      setLedger(kept.ledger);
      setSaved(kept.saved);
      if (kept.region) attached.setRegion(kept.region.start, kept.region.end);
      // An untouched tab keeps an empty copy too; that is nothing to announce.
      const anything =
        kept.ledger.observations.length > 0 || kept.ledger.past.length > 0 || kept.region !== null || kept.saved !== null;
      if (anything) setRestored(kept.ledger.observations.length);
    }
    setKeepKey(key);
    refresh();
  }, [attached, key, refresh]);

  useEffect(() => {
    if (keepKey === null) return;
    if (concluded) {
      removeStorage(keepKey);
      return;
    }
    const kept = { ledger, region: mirror.region, saved };
    // A long undo history can outgrow the storage quota; then the notes are
    // kept without it, and a copy that cannot be brought up to date is
    // dropped rather than left to bring back older notes.
    if (writeStorage(keepKey, encodeKept(kept))) return;
    const withoutHistory = { ...kept, ledger: { observations: ledger.observations, past: [], future: [] } };
    if (!writeStorage(keepKey, encodeKept(withoutHistory))) removeStorage(keepKey);
  }, [keepKey, concluded, ledger, mirror.region, saved]);

  const concludedRef = useRef(false);
  concludedRef.current = concluded;
  const pin = useCallback(
    (candidate: Candidate, text: string) => {
      if (concludedRef.current) return;
      const current = engineRef.current;
      const observation = makeObservation({
        id: crypto.randomUUID(),
        at: new Date().toISOString(),
        position: current ? current.position() : 0,
        candidate,
        text,
        region: current ? current.getRegion() : null,
      });
      setLedger((previous) => addObservation(previous, observation));
      setActivePin(observation.id);
    },
    [engineRef],
  );

  const verdict = saved?.verdict;
  return {
    ledger,
    activePin,
    setActivePin,
    composerRef,
    pin,
    submitNote: (text, both) => {
      const note = composerText(text);
      if (note === null) return false;
      pin(both ? "both" : liveCandidate(mirror.live), note);
      return true;
    },
    undo: () => setLedger(undo),
    redo: () => setLedger(redo),
    edit: (id, text) => setLedger((current) => editObservation(current, id, text)),
    remove: (id) => setLedger((current) => deleteObservation(current, id)),
    saved,
    saveVerdict: setSaved,
    restored,
    pins: ledger.observations
      .filter((observation) => observation.position !== null)
      .map(({ id, position, candidate }) => ({ id, position: position as number, candidate })),
    preferred:
      verdict && (verdict.preference === "A" || verdict.preference === "B") && verdict.confidence !== null
        ? { label: verdict.preference, confidence: verdict.confidence }
        : null,
  };
}
