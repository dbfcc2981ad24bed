import type { ProgramFetch } from "../lib/core/credentials";
import type { FadePolicy, PlaybackEngine } from "../audio/playbackEngine";
import type { RevealEntry } from "../lib/session/conclusion";
import { recordExt, type RecordExt } from "../lib/session/recordExt";
import type { LaneLabel } from "../lib/core/lanes";
import type { TimeWindow } from "../lib/core/timeWindow";
import type { SessionDocument } from "../lib/core/session";
import type { LanePicture } from "../lib/views/lanePicture";
import { useAbxRuns, type AbxPanel, type ListeningMirror } from "./useAbxRuns";
import { useAlignment, type AlignmentControls } from "./useAlignment";
import type { Loaded } from "./useBootstrap";
import { useDifference, type DifferenceLane } from "./useDifference";
import { useSessionSetup } from "./useSessionSetup";

export interface TrialsAndAlignment {
  // How a switch between two labels fades, with compensation as it stands.
  fade: FadePolicy;
  abx: AbxPanel;
  alignment: AlignmentControls;
  difference: DifferenceLane;
  // Pictures of the lanes as they now play (compensated or not).
  pictures: Partial<Record<LaneLabel, LanePicture>>;
  ext: () => RecordExt | undefined;
}

// ABX runs and alignment compensation, and the X and Δ lanes they play
// through the engine. `listening` is what the engine plays as last mirrored;
// `act` runs one engine operation and refreshes the mirrors. A run holds
// compensation on while it needs it, and Δ gives way to a run.
export function useTrialsAndAlignment(
  loaded: Loaded | null,
  session: SessionDocument | null,
  listening: ListeningMirror,
  window: TimeWindow,
  act: (operation: (engine: PlaybackEngine) => void) => void,
  // What the conclusion returned: after it the runs are no longer kept, and a
  // blind session's reveal names the files and brings the pairs.
  after: { concluded: boolean; reveal?: RevealEntry[]; alignment?: unknown },
  // How the page asks the program, with its credentials.
  send: ProgramFetch,
): TrialsAndAlignment {
  const setup = useSessionSetup(loaded, session);
  const alignment = useAlignment(setup, loaded?.pictures, act, after);
  const live = listening.live;
  const trials = useAbxRuns(setup, listening, act, alignment.fade, alignment.run, after.concluded, send);
  const difference = useDifference(setup, loaded, alignment.shifts, live, trials.panel.running, window);

  return {
    abx: trials.panel,
    fade: alignment.fade,
    alignment: alignment.controls,
    difference: difference.lane,
    pictures: alignment.pictures,
    ext: () =>
      recordExt({
        runs: trials.recorded(),
        // A blind session knows no pairs; the server drops this when it has none.
        alignment: alignment.everCompensated === null ? null : { compensated: alignment.everCompensated, differenceHeard: difference.heard },
      }),
  };
}
