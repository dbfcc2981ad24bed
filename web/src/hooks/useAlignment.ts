import { useCallback, useEffect, useMemo, useState } from "react";
import type { FadePolicy, PlaybackEngine } from "../audio/playbackEngine";
import {
  alignmentNotices,
  BLIND_NOTICE,
  compensationShifts,
  needsCompensation,
  readAlignment,
  type AlignmentNotice,
} from "../lib/session/alignment";
import { fadeShape } from "../lib/session/fadePolicy";
import { placedPictures } from "../lib/session/placedPictures";
import { revealedNames } from "../lib/session/reveal";
import type { RevealEntry } from "../lib/session/conclusion";
import { LANE_ORDER, type LaneLabel, type LaneShift } from "../lib/core/lanes";
import type { LanePicture } from "../lib/views/lanePicture";
import type { SessionSetup } from "./useSessionSetup";

const UNSHIFTED: LaneShift = { frames: 0, polarity: 1 };
const NO_SHIFTS: Readonly<Record<string, LaneShift>> = Object.freeze({});

export interface AlignmentControls {
  notices: AlignmentNotice[];
  canCompensate: boolean;
  compensated: boolean;
  setCompensated: (on: boolean) => void;
}

// Compensation held on for the length of an ABX run.
export interface RunCompensation {
  // Compensation was turned on for the running run.
  held: boolean;
  // At a run's start: on, when a clear pair needs it and it is off.
  hold: () => void;
  // At a run's end: off again, when the run turned it on.
  release: () => void;
}

export interface Alignment {
  controls: AlignmentControls;
  // How a switch between two labels fades, with compensation as it stands.
  fade: FadePolicy;
  // The shifts in force by lane, none while compensation is off; the same
  // object for as long as compensation stays as it is.
  shifts: Readonly<Record<string, LaneShift>>;
  // Pictures of the lanes as they now play (compensated or not).
  pictures: Partial<Record<LaneLabel, LanePicture>>;
  run: RunCompensation;
  // Whether compensation was ever on, for the record; null when the
  // session has no alignment to tell (an open session without pairs).
  everCompensated: boolean | null;
}

// The lanes' alignment: the pairs' notices, compensation on or off (which
// moves no samples: the worklet reads each lane at its offset), and the
// crossfade's shape that follows from both. `act` runs one engine
// operation and refreshes the mirrors; `after` is what the conclusion
// returned (a blind session's reveal names the files and brings the pairs).
export function useAlignment(
  setup: SessionSetup | null,
  lanePictures: Partial<Record<LaneLabel, LanePicture>> | undefined,
  act: (operation: (engine: PlaybackEngine) => void) => void,
  after: { reveal?: RevealEntry[]; alignment?: unknown },
): Alignment {
  const [compensated, setCompensatedState] = useState(false);
  const [heldForRun, setHeldForRun] = useState(false);
  const [compensatedEver, setCompensatedEver] = useState(false);

  const apply = useCallback(
    (on: boolean) => {
      if (!setup || on === compensated) return;
      act((engine) => {
        for (const label of LANE_ORDER) {
          if (engine.hasLane(label)) engine.setShift(label, on ? setup.compensation.shifts[label] ?? UNSHIFTED : UNSHIFTED);
        }
      });
      setCompensatedState(on);
      if (on) setCompensatedEver(true);
    },
    [setup, compensated, act],
  );

  // A blind session plays compensated from the start: turning it on by hand
  // would mean showing which lane moves. Once it is on, a new `apply`
  // finds nothing to do.
  useEffect(() => {
    if (setup?.blind && needsCompensation(setup.compensation)) apply(true);
  }, [setup, apply]);

  const shifts = useMemo(() => (compensated && setup ? setup.compensation.shifts : NO_SHIFTS), [setup, compensated]);
  const pictures = useMemo(() => placedPictures(lanePictures ?? {}, shifts), [lanePictures, shifts]);

  const notices = (() => {
    if (!setup) return [];
    if (!setup.blind) return alignmentNotices(setup.pairs, compensated ? setup.compensation.pairs : null);
    if (after.reveal === undefined) return needsCompensation(setup.compensation) ? [BLIND_NOTICE] : [];
    // After the reveal the pairs come with the response, and every lane
    // still plays compensated.
    const pairs = readAlignment(after.alignment);
    const names: Record<string, string> = revealedNames(after.reveal);
    if (setup.sourceName) names.SRC = setup.sourceName;
    return alignmentNotices(pairs, compensationShifts(pairs, {}, setup.engine.rate).pairs, names);
  })();

  return {
    controls: {
      notices,
      canCompensate: setup !== null && !setup.blind && !heldForRun && needsCompensation(setup.compensation),
      compensated,
      // Locked on in a blind session, and for the length of a run that needed it.
      setCompensated: (on) => {
        if (setup?.blind || heldForRun) return;
        apply(on);
      },
    },
    fade: (from, to) =>
      setup ? fadeShape({ blind: setup.blind, pairs: setup.pairs, compensated, pairFade: setup.pairFade, sourceFade: setup.sourceFade }, from, to) : "power",
    shifts,
    pictures,
    run: {
      held: heldForRun,
      // An offset or inverted pair would let the switch into X tell A from
      // B, so a run plays compensated whenever a clear pair needs it.
      hold: () => {
        if (!setup || setup.blind || !needsCompensation(setup.compensation) || compensated) return;
        apply(true);
        setHeldForRun(true);
      },
      release: () => {
        if (!heldForRun) return;
        apply(false);
        setHeldForRun(false);
      },
    },
    everCompensated: setup && (setup.blind || setup.pairs.length > 0) ? compensatedEver : null,
  };
}
