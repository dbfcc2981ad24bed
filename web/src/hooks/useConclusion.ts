import { useRef, useState, type MutableRefObject } from "react";
import type { PlaybackEngine } from "../audio/playbackEngine";
import { buildConclusionBody } from "../lib/session/conclusion";
import { forgetTabToken } from "../lib/session/persistence";
import type { ConclusionBody, ConclusionResult, RevealEntry, SavedVerdict } from "../lib/session/conclusion";
import type { Observation } from "../lib/session/ledger";
import { concludeRecord } from "./concludeRecord";
import type { ProgramFetch } from "../lib/core/credentials";

export interface Conclusion {
  // What the server last answered; null before the first conclusion.
  result: ConclusionResult | null;
  // Where the record was written, once it was; from then on nothing changes it.
  writtenTo: string | null;
  concluded: boolean;
  // The blind assignment, once revealed, and the alignment pairs the reveal
  // brings with it.
  reveal: RevealEntry[] | undefined;
  alignment: unknown;
  // Posts the saved verdict, the notes and the engine's region as they are
  // now; nothing happens without a saved verdict.
  conclude: (saved: SavedVerdict | null, observations: readonly Observation[], ext: () => ConclusionBody["ext"]) => Promise<void>;
}

export function useConclusion(engineRef: MutableRefObject<PlaybackEngine | null>, send: ProgramFetch): Conclusion {
  const [result, setResult] = useState<ConclusionResult | null>(null);
  // A second press while the first request is out would post again; the
  // server ends the run after the first record, so the second could only
  // fail and its error would replace the written path.
  const concluding = useRef(false);

  const conclude: Conclusion["conclude"] = async (saved, observations, ext) => {
    if (!saved || concluding.current) return;
    concluding.current = true;
    const body = buildConclusionBody(saved, observations, engineRef.current?.getRegion() ?? null);
    const extension = ext();
    if (extension) body.ext = extension;
    try {
      const answer = await concludeRecord(body, send);
      // The record ends the run: the tab keeps nothing of it, its token included.
      if (answer.error === undefined && typeof answer.path === "string") forgetTabToken();
      setResult(answer);
    } finally {
      concluding.current = false;
    }
  };

  const succeeded = result !== null && result.error === undefined ? result : null;
  const writtenTo = succeeded !== null && typeof succeeded.path === "string" ? succeeded.path : null;
  return {
    result,
    writtenTo,
    concluded: writtenTo !== null,
    reveal: Array.isArray(succeeded?.reveal) ? succeeded.reveal : undefined,
    alignment: succeeded?.alignment,
    conclude,
  };
}
