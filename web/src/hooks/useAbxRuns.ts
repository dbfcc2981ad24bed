import { useEffect, useRef, useState } from "react";
import type { FadePolicy, PlaybackEngine } from "../audio/playbackEngine";
import { LANE_IDS } from "../audio/engineSetup";
import { abxBody, browserRandom, type AbxChoice, type AbxLane } from "../lib/session/abx";
import {
  designFigures, designTrials, DEFAULT_FIXED, runFigures, sameDesign, withTrials,
  type AbxDesign, type DesignFigures, type RunFigures,
} from "../lib/session/abxDesign";
import { listened, observe, startListening, type Listening } from "../lib/session/abxListening";
import {
  answer, changeDesign, decodeRuns, discardRun, encodeRuns, finishRun, giveBoundaries, initialRuns, isRunning,
  showFeedback, startNewRun, type AbxRuns, type RecordedRun,
} from "../lib/session/abxRuns";
import type { Region } from "../lib/core/playhead";
import type { ProgramFetch } from "../lib/core/credentials";
import { fetchAbxFigures } from "./abxFigures";
import { readStorage, removeStorage, writeStorage } from "../lib/session/persistence";
import type { LaneLabel, PlayLabel } from "../lib/core/lanes";
import type { Term } from "../lib/engine/mixer";
import type { RunCompensation } from "./useAlignment";
import type { SessionSetup } from "./useSessionSetup";

// What X plays: only the drawn lane, at that lane's loudness gain.
function xTerms(x: AbxLane, gains: Record<LaneLabel, number>): Term[] {
  return [{ lane: LANE_IDS[x], gain: gains[x] }];
}

// What the engine plays, as the page last mirrored it.
export interface ListeningMirror {
  live: PlayLabel;
  playing: boolean;
  region: Region | null;
  looping: boolean;
}

export interface AbxPanel {
  open: boolean;
  runs: AbxRuns;
  running: boolean;
  target: number;
  // The design the next run declares, or the running run's.
  design: AbxDesign;
  // What the server computes for that design (boundaries, power); null until it answers.
  designFigures: DesignFigures | null;
  // What it computes for the ended run on screen (decision, interval, d′); null until then.
  runFigures: RunFigures | null;
  setDesign: (design: AbxDesign) => void;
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

// The ABX panel's runs and the X lane they play through the engine.
// `listening` is what the engine plays as last mirrored (what each trial
// records of the listener comes from it); `act` runs one engine
// operation and refreshes the mirrors; `fade` shapes each switch; a run
// holds `compensation` on while it needs it. After the conclusion the runs
// are no longer kept in the tab.
export function useAbxRuns(
  setup: SessionSetup | null,
  listening: ListeningMirror,
  act: (operation: (engine: PlaybackEngine) => void) => void,
  fade: FadePolicy,
  compensation: RunCompensation,
  concluded: boolean,
  send: ProgramFetch,
): AbxTrials {
  const [open, setOpen] = useState(false);
  const [runs, setRuns] = useState<AbxRuns>(initialRuns);
  const runsRef = useRef(runs);
  const [design, setDesignState] = useState<AbxDesign>(DEFAULT_FIXED);
  const [feedback, setFeedback] = useState(false);
  const [restored, setRestored] = useState<number | null>(null);
  const [figures, setFigures] = useState<DesignFigures | null>(null);
  const [ended, setEnded] = useState<RunFigures | null>(null);
  const { live, playing } = listening;
  const listeningRef = useRef<Listening>(startListening(performance.now(), live, playing));
  const mirrorRef = useRef(listening);
  mirrorRef.current = listening;

  // Each change of what plays is time listened to the lane before it.
  useEffect(() => {
    listeningRef.current = observe(listeningRef.current, performance.now(), live, playing);
  }, [live, playing]);

  // The design's boundaries and power come from the server, as the record's
  // will; a sequential run takes its first answer once they are here.
  useEffect(() => {
    let current = true;
    setFigures(null);
    void fetchAbxFigures(send, { design, trials: [] }).then((answer) => {
      const known = designFigures(answer);
      if (!current || known === null) return;
      setFigures(known);
      if (known.boundaries) applyRuns(giveBoundaries(runsRef.current, design, known.boundaries));
    });
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- applyRuns reads the runs through their ref
  }, [design, send]);

  // The ended run's decision, interval and d′, as the record will carry them.
  const last = runs.recorded[runs.recorded.length - 1];
  const showing = runs.current?.ended && !runs.discarded ? last : undefined;
  useEffect(() => {
    setEnded(null);
    if (!showing) return;
    let current = true;
    void fetchAbxFigures(send, { ...showing, ...abxBody(showing.trials) }).then((answer) => {
      if (current) setEnded(runFigures(answer));
    });
    return () => {
      current = false;
    };
  }, [showing, send]);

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
  const newTrial = () => {
    const { live: label, playing: on } = mirrorRef.current;
    listeningRef.current = startListening(now(), label, on);
  };
  const boundariesFor = (declared: AbxDesign) =>
    figures && sameDesign(figures.design, declared) ? figures.boundaries ?? null : null;
  const start = () => {
    newTrial();
    applyRuns(startNewRun(runsRef.current, design, browserRandom, now(), feedback, boundariesFor(design)));
  };
  const setDesign = (next: AbxDesign) => {
    setDesignState(next);
    applyRuns(changeDesign(runsRef.current, next, boundariesFor(next)));
  };
  const panel: AbxPanel = {
    open,
    runs,
    running: isRunning(runs),
    target: designTrials(design),
    design,
    designFigures: figures && sameDesign(figures.design, design) ? figures : null,
    runFigures: ended,
    setDesign,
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
    answer: (lane) => {
      const { region, looping } = mirrorRef.current;
      const loop = looping && region ? { start_ms: Math.round(region.start * 1000), end_ms: Math.round(region.end * 1000) } : null;
      const next = answer(runsRef.current, lane, browserRandom, now(), { ...listened(listeningRef.current, now()), loop });
      if (next !== runsRef.current) newTrial();
      applyRuns(next);
    },
    end: () => applyRuns(finishRun(runsRef.current)),
    discard: () => applyRuns(discardRun(runsRef.current)),
    setTarget: (value) => setDesign(withTrials(design, value)),
    setFeedback: (show) => {
      setFeedback(show);
      if (show) applyRuns(showFeedback(runsRef.current));
    },
  };

  return { panel, recorded: () => runsRef.current.recorded };
}
