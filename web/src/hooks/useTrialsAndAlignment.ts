import { useEffect, useMemo, useRef, useState } from "react";
import type { PlaybackEngine } from "../audio/playbackEngine";
import { LANE_IDS } from "../audio/engineSetup";
import { browserRandom, DEFAULT_TARGET, type AbxLane } from "../lib/abx";
import { answer, discardRun, finishRun, initialRuns, isRunning, retarget, startNewRun, type AbxRuns } from "../lib/abxRuns";
import {
  alignmentNotices,
  compensationShifts,
  depthOfBlocks,
  formatDepth,
  isClear,
  needsCompensation,
  readAlignment,
  type LaneShift,
} from "../lib/alignment";
import { laneGains } from "../lib/gains";
import { LANE_ORDER, type LaneLabel, type PlayLabel } from "../lib/lanes";
import type { FadeShape, Term } from "../lib/mixer";
import type { TimeWindow } from "../lib/timeWindow";
import type { SessionDocument } from "../lib/session";
import type { LanePicture } from "../components/drawView";
import type { AbxChoice } from "../components/AbxPanel";
import { recordExt, type RecordExt } from "../lib/recordExt";
import type { Loaded } from "./useBootstrap";
import { PYRAMID_BLOCK } from "../lib/pyramid";

// What X plays: only the drawn lane, at that lane's loudness gain.
function xTerms(x: AbxLane, gains: Record<LaneLabel, number>): Term[] {
  return [{ lane: LANE_IDS[x], gain: gains[x] }];
}

const UNSHIFTED: LaneShift = { frames: 0, polarity: 1 };

// What the session says about the lanes: fixed for the page's life once
// loading has finished.
interface Setup {
  engine: PlaybackEngine;
  playback: Loaded["playback"];
  gains: Record<LaneLabel, number>;
  pairs: ReturnType<typeof readAlignment>;
  compensation: ReturnType<typeof compensationShifts>;
  differenceAvailable: boolean;
}

function prepare(loaded: Loaded, session: SessionDocument): Setup {
  const engine = loaded.engine;
  const formats = loaded.playback.formats;
  const pairs = readAlignment((session as { alignment?: unknown }).alignment);
  const rates = { A: formats.A?.sourceRate, B: formats.B?.sourceRate, SRC: formats.SRC?.sourceRate };
  return {
    engine,
    playback: loaded.playback,
    gains: laneGains(session.loudness_match),
    pairs,
    compensation: compensationShifts(pairs, rates, engine.rate),
    // Every lane plays at the session's rate (resampled ones too), so Δ
    // needs only the same channels.
    differenceAvailable: formats.A !== undefined && formats.A.channels === formats.B?.channels,
  };
}

// Equal gain keeps the level of a pair that is the same signal (a clear
// estimate, correlated positively once compensation has put it in time and
// polarity); anything else fades at equal power.
function fadeShapeFor(setup: Setup, compensated: boolean, from: PlayLabel, to: PlayLabel): FadeShape {
  const lanes = new Set([from, to]);
  const pair = setup.pairs.find((candidate) => lanes.has(candidate.lane as PlayLabel) && lanes.has(candidate.reference as PlayLabel));
  if (!pair || !isClear(pair) || !(pair.correlation > 0)) return "power";
  const inTime = compensated || (pair.lag_samples === 0 && pair.polarity === 1);
  return inTime ? "gain" : "power";
}

export interface TrialsAndAlignment {
  abx: {
    open: boolean;
    runs: AbxRuns;
    running: boolean;
    target: number;
    feedback: boolean;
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
  };
  alignment: {
    notices: ReturnType<typeof alignmentNotices>;
    canCompensate: boolean;
    compensated: boolean;
    setCompensated: (on: boolean) => void;
  };
  difference: {
    // Selectable: available, and no ABX run going.
    shown: boolean;
    picture: LanePicture | null;
    depth: string;
  };
  // Pictures of the lanes as they now play (compensated or not).
  pictures: Partial<Record<LaneLabel, LanePicture>>;
  ext: () => RecordExt | undefined;
}

// ABX runs and alignment compensation, and the X and Δ lanes they play
// through the engine. `live` is the engine's live label as last mirrored;
// `act` runs one engine operation and refreshes the mirrors.
export function useTrialsAndAlignment(
  loaded: Loaded | null,
  session: SessionDocument | null,
  live: PlayLabel,
  window: TimeWindow,
  act: (operation: (engine: PlaybackEngine) => void) => void,
): TrialsAndAlignment {
  // Loaded changes with every picture that arrives; the engine and playback do not.
  const playback = loaded?.playback ?? null;
  const setup = useMemo(
    () => (loaded && session ? prepare(loaded, session) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [playback, session],
  );
  const [open, setOpen] = useState(false);
  const [runs, setRuns] = useState<AbxRuns>(initialRuns);
  const runsRef = useRef(runs);
  const [target, setTargetState] = useState(DEFAULT_TARGET);
  const [feedback, setFeedback] = useState(false);
  const [compensated, setCompensatedState] = useState(false);
  const [compensatedEver, setCompensatedEver] = useState(false);
  const [differenceHeard, setDifferenceHeard] = useState(false);

  // X and Δ join the engine once as voices over A's and B's pages: X is
  // silent until a run draws it, Δ is A·gA − B·gB.
  useEffect(() => {
    if (!setup) return;
    const { engine, gains } = setup;
    engine.setVoice("X", []);
    if (setup.differenceAvailable) {
      engine.setVoice("Δ", [
        { lane: LANE_IDS.A, gain: gains.A },
        { lane: LANE_IDS.B, gain: -gains.B },
      ]);
    }
  }, [setup]);

  useEffect(() => {
    if (!setup) return;
    setup.engine.fadeShape = (from, to) => fadeShapeFor(setup, compensated, from, to);
  }, [setup, compensated]);

  useEffect(() => {
    if (live === "Δ") setDifferenceHeard(true);
  }, [live]);

  const shiftOf = (label: LaneLabel): LaneShift => (compensated && setup ? setup.compensation.shifts[label] ?? UNSHIFTED : UNSHIFTED);

  // The difference's picture and depth come from one background pass over
  // A's and B's pages in the page worker, started again when compensation
  // changes what Δ is.
  useEffect(() => {
    if (!setup?.differenceAvailable) return;
    const shifts = compensated ? setup.compensation.shifts : {};
    setup.playback.requestDifference({
      a: LANE_IDS.A,
      b: LANE_IDS.B,
      gainA: setup.gains.A,
      gainB: setup.gains.B,
      shiftA: { offset: shifts.A?.frames ?? 0, polarity: shifts.A?.polarity ?? 1 },
      shiftB: { offset: shifts.B?.frames ?? 0, polarity: shifts.B?.polarity ?? 1 },
    });
  }, [setup, compensated]);

  // Compensation moves no samples: the worklet reads each lane at its offset.
  const setCompensated = (on: boolean) => {
    if (!setup || on === compensated) return;
    act((engine) => {
      for (const label of LANE_ORDER) {
        if (engine.lanes.has(label)) engine.setShift(label, on ? setup.compensation.shifts[label] ?? UNSHIFTED : UNSHIFTED);
      }
    });
    setCompensatedState(on);
    if (on) setCompensatedEver(true);
  };

  // Runs change the engine in the same step as the page: X's feeds follow
  // the drawn lane, and X stops being X once no run is going.
  const applyRuns = (next: AbxRuns) => {
    const previous = runsRef.current;
    runsRef.current = next;
    setRuns(next);
    if (!setup) return;
    act((engine) => {
      if (isRunning(next)) {
        if (!isRunning(previous) && engine.live() === "Δ") engine.switchTo("A");
        // X handed to the other lane or to the same one fades alike, so
        // the fade tells nothing about the draw.
        engine.setVoice("X", xTerms(next.current!.x, setup.gains), fadeShapeFor(setup, compensated, "A", "B"));
      } else if (engine.live() === "X" && previous.current) {
        engine.switchTo(previous.current.x);
      }
    });
  };

  const now = () => performance.now();
  const start = () => applyRuns(startNewRun(runsRef.current, target, browserRandom, now()));
  const abx: TrialsAndAlignment["abx"] = {
    open,
    runs,
    running: isRunning(runs),
    target,
    feedback,
    selection: live === "X" ? "X" : live === "A" || live === "B" ? live : null,
    toggle: () => {
      if (open) {
        setOpen(false);
        return;
      }
      setOpen(true);
      if (runsRef.current.current === null) start();
    },
    close: () => setOpen(false),
    start,
    play: (choice) => {
      if (choice === "X" && !isRunning(runsRef.current)) return;
      act((engine) => engine.switchTo(choice));
    },
    answer: (lane) => applyRuns(answer(runsRef.current, lane, browserRandom, now())),
    end: () => applyRuns(finishRun(runsRef.current)),
    discard: () => applyRuns(discardRun(runsRef.current)),
    setTarget: (value) => {
      setTargetState(value);
      applyRuns(retarget(runsRef.current, value));
    },
    setFeedback,
  };

  // The lanes as they now play: compensation shifts and flips the pictures.
  const pictures = useMemo(() => {
    const out: Partial<Record<LaneLabel, LanePicture>> = {};
    if (!loaded) return out;
    for (const label of LANE_ORDER) {
      const picture = loaded.pictures[label];
      if (!picture) continue;
      const shift = shiftOf(label);
      out[label] = shift.frames === 0 && shift.polarity === 1 ? picture : { ...picture, offset: shift.frames / picture.sampleRate, polarity: shift.polarity };
    }
    return out;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, compensated]);

  // Only a difference formed with the shifts now in force is shown.
  const shiftsNow = compensated && setup ? setup.compensation.shifts : {};
  const stored = loaded?.playback.pictures.get("difference");
  const differenceState =
    stored?.request &&
    stored.request.shiftA.offset === (shiftsNow.A?.frames ?? 0) &&
    stored.request.shiftA.polarity === (shiftsNow.A?.polarity ?? 1) &&
    stored.request.shiftB.offset === (shiftsNow.B?.frames ?? 0) &&
    stored.request.shiftB.polarity === (shiftsNow.B?.polarity ?? 1)
      ? stored
      : undefined;
  const differencePicture = useMemo<LanePicture | null>(() => {
    if (!differenceState || !loaded) return null;
    const rate = loaded.engine.rate;
    return {
      views: differenceState.views,
      sampleRate: rate,
      duration: differenceState.frames / rate,
      offset: 0,
      polarity: 1,
      source: { pyramid: differenceState.pyramid, samples: () => null },
    };
  }, [differenceState, loaded]);

  // Read from the pass's per-block energies over the window only.
  const depth = useMemo(() => {
    const blocks = loaded?.playback.depth;
    if (!differencePicture || !blocks) return "";
    const rate = loaded!.engine.rate;
    return formatDepth(depthOfBlocks(blocks, Math.floor((window.start * rate) / PYRAMID_BLOCK), Math.ceil((window.end * rate) / PYRAMID_BLOCK)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [differencePicture, loaded?.picturesVersion, window.start, window.end]);

  const ext = () =>
    recordExt({
      trials: runsRef.current.kept,
      alignment: setup && setup.pairs.length > 0 ? { compensated: compensatedEver, differenceHeard } : null,
    });

  return {
    abx,
    alignment: {
      notices: alignmentNotices(setup?.pairs ?? [], compensated && setup ? setup.compensation.pairs : null),
      canCompensate: setup !== null && needsCompensation(setup.compensation),
      compensated,
      setCompensated,
    },
    difference: {
      shown: setup !== null && setup.differenceAvailable && !isRunning(runs),
      picture: differencePicture,
      depth,
    },
    pictures,
    ext,
  };
}
