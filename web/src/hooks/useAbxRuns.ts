import { useEffect, useRef, useState } from "react";
import type { FadePolicy, PlaybackEngine } from "../audio/playbackEngine";
import { LANE_IDS } from "../audio/engineSetup";
import { browserRandom, DEFAULT_TARGET, type AbxChoice, type AbxLane } from "../lib/session/abx";
import {
  answer, decodeRuns, discardRun, encodeRuns, finishRun, initialRuns, isRunning, retarget, showFeedback, startNewRun,
  type AbxRuns, type RecordedRun,
} from "../lib/session/abxRuns";
import { readStorage, removeStorage, writeStorage } from "../lib/session/persistence";
import type { LaneLabel, PlayLabel } from "../lib/core/lanes";
import type { Term } from "../lib/engine/mixer";
import type { RunCompensation } from "./useAlignment";
import type { SessionSetup } from "./useSessionSetup";

// What X plays: only the drawn lane, at that lane's loudness gain.
function xTerms(x: AbxLane, gains: Record<LaneLabel, number>): Term[] {
  return [{ lane: LANE_IDS[x], gain: gains[x] }];
}

export interface AbxPanel {
  open: boolean;
  runs: AbxRuns;
  running: boolean;
  target: number;
  feedback: boolean;
  // Compensation was turned on for the running run.
  compensatedForRun: boolean;
  // Runs the tab brought back on load; null when none.
  restored: number | null;
  selection: AbxChoice | null;
  toggle: () => void;
  close: () => void;
  start: () => void;
  play: (choice: AbxChoice) => void;
  answer: (lane: AbxLane) => void;
  end: () => void;
  discard: () => void;
  setTarget: (target: number) => void;
  setFeedback: (show: boolean) => void;
}

export interface AbxTrials {
  panel: AbxPanel;
  // The runs recorded so far, as of the last step (for the record).
  recorded: () => readonly RecordedRun[];
}

// The ABX panel's runs and the X lane they play through the engine. `live`
// is the engine's live label as last mirrored; `act` runs one engine
// operation and refreshes the mirrors; `fade` shapes each switch; a run
// holds `compensation` on while it needs it. After the conclusion the runs
// are no longer kept in the tab.
export function useAbxRuns(
  setup: SessionSetup | null,
  live: PlayLabel,
  act: (operation: (engine: PlaybackEngine) => void) => void,
  fade: FadePolicy,
  compensation: RunCompensation,
  concluded: boolean,
): AbxTrials {
  const [open, setOpen] = useState(false);
  const [runs, setRuns] = useState<AbxRuns>(initialRuns);
  const runsRef = useRef(runs);
  const [target, setTargetState] = useState(DEFAULT_TARGET);
  const [feedback, setFeedback] = useState(false);
  const [restored, setRestored] = useState<number | null>(null);

  // X joins the engine once, as a voice over A's and B's pages, silent
  // until a run draws it.
  useEffect(() => {
    setup?.engine.setVoice("X", []);
  }, [setup]);

  // The runs of this tab come back after a reload, a run that was going ended.
  useEffect(() => {
    if (!setup) return;
    const back = decodeRuns(readStorage(setup.storageKey));
    if (back && back.recorded.length > 0) {
      runsRef.current = back;
      setRuns(back);
      setRestored(back.recorded.length);
    }
  }, [setup]);

  useEffect(() => {
    if (!setup) return;
    if (concluded) removeStorage(setup.storageKey);
    else if (runs.recorded.length > 0 || isRunning(runs)) writeStorage(setup.storageKey, encodeRuns(runs));
  }, [setup, runs, concluded]);

  // Runs change the engine in the same step as the page: X's feeds follow
  // the drawn lane, and X stops being X once no run is going.
  const applyRuns = (next: AbxRuns) => {
    const previous = runsRef.current;
    runsRef.current = next;
    setRuns(next);
    if (!setup) return;
    if (isRunning(next) && !isRunning(previous)) compensation.hold();
    else if (!isRunning(next)) compensation.release();
    act((engine) => {
      if (isRunning(next)) {
        if (!isRunning(previous) && engine.live() === "Δ") engine.switchTo("A", fade);
        // X handed to the other lane or to the same one fades alike, so
        // the fade tells nothing about the draw.
        engine.setVoice("X", xTerms(next.current!.x, setup.gains), fade("A", "B"));
      } else if (engine.live() === "X" && previous.current) {
        engine.switchTo(previous.current.x, fade);
      }
    });
  };

  const now = () => performance.now();
  const start = () => applyRuns(startNewRun(runsRef.current, target, browserRandom, now(), feedback));
  const panel: AbxPanel = {
    open,
    runs,
    running: isRunning(runs),
    target,
    feedback,
    compensatedForRun: compensation.held,
    restored,
    selection: live === "X" ? "X" : live === "A" || live === "B" ? live : null,
    toggle: () => {
      if (open) {
        setOpen(false);
        return;
      }
      setOpen(true);
      // Runs restored from the tab are shown first, not replaced by a new one.
      if (runsRef.current.current === null && runsRef.current.recorded.length === 0) start();
    },
    close: () => setOpen(false),
    start,
    play: (choice) => {
      if (choice === "X" && !isRunning(runsRef.current)) return;
      act((engine) => engine.switchTo(choice, fade));
    },
    answer: (lane) => applyRuns(answer(runsRef.current, lane, browserRandom, now())),
    end: () => applyRuns(finishRun(runsRef.current)),
    discard: () => applyRuns(discardRun(runsRef.current)),
    setTarget: (value) => {
      setTargetState(value);
      applyRuns(retarget(runsRef.current, value));
    },
    setFeedback: (show) => {
      setFeedback(show);
      if (show) applyRuns(showFeedback(runsRef.current));
    },
  };

  return { panel, recorded: () => runsRef.current.recorded };
}
