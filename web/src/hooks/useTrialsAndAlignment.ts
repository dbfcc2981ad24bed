import { useEffect, useMemo, useRef, useState } from "react";
import type { FadePolicy, PlaybackEngine } from "../audio/playbackEngine";
import { LANE_IDS } from "../audio/engineSetup";
import { browserRandom, DEFAULT_TARGET, type AbxLane } from "../lib/session/abx";
import {
  answer,
  decodeRuns,
  discardRun,
  encodeRuns,
  finishRun,
  initialRuns,
  isRunning,
  retarget,
  showFeedback,
  startNewRun,
  type AbxRuns,
} from "../lib/session/abxRuns";
import {
  alignmentNotices,
  BLIND_NOTICE,
  compensationShifts,
  formatDepth,
  needsCompensation,
  readAlignment,
  readLaneShifts,
} from "../lib/session/alignment";
import { depthOfBlocks } from "../lib/dsp/difference";
import { readStorage, removeStorage, storageKey, writeStorage } from "../lib/session/persistence";
import { revealedNames } from "../lib/session/reveal";
import type { RevealEntry } from "../lib/session/conclusion";
import { laneGains } from "../lib/session/gains";
import { LANE_ORDER, type LaneLabel, type LaneShift, type PlayLabel } from "../lib/core/lanes";
import type { FadeShape, Term } from "../lib/engine/mixer";
import { fadeShape } from "../lib/session/fadePolicy";
import type { TimeWindow } from "../lib/core/timeWindow";
import type { SessionDocument } from "../lib/core/session";
import type { LanePicture } from "../lib/views/lanePicture";
import type { AbxChoice } from "../lib/session/abx";
import { recordExt, type RecordExt } from "../lib/session/recordExt";
import { spectrogramKey, type Loaded } from "./useBootstrap";
import { PYRAMID_BLOCK } from "../lib/dsp/pyramid";

// What X plays: only the drawn lane, at that lane's loudness gain.
function xTerms(x: AbxLane, gains: Record<LaneLabel, number>): Term[] {
  return [{ lane: LANE_IDS[x], gain: gains[x] }];
}

const UNSHIFTED: LaneShift = { frames: 0, polarity: 1 };

// What the session says about the lanes: fixed for the page's life once
// loading has finished.
interface Setup {
  engine: PlaybackEngine;
  blind: boolean;
  // Where the tab keeps the runs, beside the notes.
  storageKey: string;
  playback: Loaded["playback"];
  gains: Record<LaneLabel, number>;
  pairs: ReturnType<typeof readAlignment>;
  compensation: ReturnType<typeof compensationShifts>;
  differenceAvailable: boolean;
}

function prepare(loaded: Loaded, session: SessionDocument): Setup {
  const engine = loaded.engine;
  const formats = loaded.playback.formats;
  const blind = session.blind === true;
  // A blind document carries no pairs, only each lane's shift.
  const pairs = blind ? [] : readAlignment((session as { alignment?: unknown }).alignment);
  const rates = { A: formats.A?.sourceRate, B: formats.B?.sourceRate, SRC: formats.SRC?.sourceRate };
  return {
    engine,
    blind,
    storageKey: `${storageKey([loaded.pair.a.audio, loaded.pair.b.audio, session.source?.audio ?? ""])}:abx`,
    playback: loaded.playback,
    gains: laneGains(session.loudness_match),
    pairs,
    compensation: blind
      ? readLaneShifts((session as { lane_shifts?: unknown }).lane_shifts)
      : compensationShifts(pairs, rates, engine.rate),
    // Every lane plays at the session's rate (resampled ones too), so Δ
    // needs only the same channels.
    differenceAvailable: formats.A !== undefined && formats.A.channels === formats.B?.channels,
  };
}

function fadeShapeFor(setup: Setup, compensated: boolean, from: PlayLabel, to: PlayLabel): FadeShape {
  return fadeShape({ blind: setup.blind, pairs: setup.pairs, compensated }, from, to);
}

export interface TrialsAndAlignment {
  // How a switch between two labels fades, with compensation as it stands.
  fade: FadePolicy;
  abx: {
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
  // What the conclusion returned: after it the runs are no longer kept, and a
  // blind session's reveal names the files and brings the pairs.
  after: { concluded: boolean; reveal?: RevealEntry[]; alignment?: unknown } = { concluded: false },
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
  const [compensatedForRun, setCompensatedForRun] = useState(false);
  const [restored, setRestored] = useState<number | null>(null);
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
    if (live === "Δ") setDifferenceHeard(true);
  }, [live]);

  const fade: FadePolicy = (from, to) => (setup ? fadeShapeFor(setup, compensated, from, to) : "power");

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
      shiftA: { frames: shifts.A?.frames ?? 0, polarity: shifts.A?.polarity ?? 1 },
      shiftB: { frames: shifts.B?.frames ?? 0, polarity: shifts.B?.polarity ?? 1 },
    });
  }, [setup, compensated]);

  // Compensation moves no samples: the worklet reads each lane at its offset.
  const applyCompensation = (on: boolean) => {
    if (!setup || on === compensated) return;
    act((engine) => {
      for (const label of LANE_ORDER) {
        if (engine.hasLane(label)) engine.setShift(label, on ? setup.compensation.shifts[label] ?? UNSHIFTED : UNSHIFTED);
      }
    });
    setCompensatedState(on);
    if (on) setCompensatedEver(true);
  };
  // Locked on in a blind session, and for the length of a run that needed it.
  const setCompensated = (on: boolean) => {
    if (setup?.blind || compensatedForRun) return;
    applyCompensation(on);
  };

  // A blind session plays compensated from the start: turning it on by hand
  // would mean showing which lane moves.
  useEffect(() => {
    if (setup?.blind && needsCompensation(setup.compensation)) applyCompensation(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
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
    if (after.concluded) removeStorage(setup.storageKey);
    else if (runs.recorded.length > 0 || isRunning(runs)) writeStorage(setup.storageKey, encodeRuns(runs));
  }, [setup, runs, after.concluded]);

  // Runs change the engine in the same step as the page: X's feeds follow
  // the drawn lane, and X stops being X once no run is going.
  const applyRuns = (next: AbxRuns) => {
    const previous = runsRef.current;
    runsRef.current = next;
    setRuns(next);
    if (!setup) return;
    // An offset or inverted pair would let the switch into X tell A from
    // B, so a run plays compensated whenever a clear pair needs it.
    const offPair = !setup.blind && needsCompensation(setup.compensation);
    if (isRunning(next) && !isRunning(previous) && offPair && !compensated) {
      applyCompensation(true);
      setCompensatedForRun(true);
    } else if (!isRunning(next) && compensatedForRun) {
      applyCompensation(false);
      setCompensatedForRun(false);
    }
    act((engine) => {
      if (isRunning(next)) {
        if (!isRunning(previous) && engine.live() === "Δ") engine.switchTo("A", fade);
        // X handed to the other lane or to the same one fades alike, so
        // the fade tells nothing about the draw.
        engine.setVoice("X", xTerms(next.current!.x, setup.gains), fadeShapeFor(setup, compensated, "A", "B"));
      } else if (engine.live() === "X" && previous.current) {
        engine.switchTo(previous.current.x, fade);
      }
    });
  };

  const now = () => performance.now();
  const start = () => applyRuns(startNewRun(runsRef.current, target, browserRandom, now(), feedback));
  const abx: TrialsAndAlignment["abx"] = {
    open,
    runs,
    running: isRunning(runs),
    target,
    feedback,
    compensatedForRun,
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
    stored.request.shiftA.frames === (shiftsNow.A?.frames ?? 0) &&
    stored.request.shiftA.polarity === (shiftsNow.A?.polarity ?? 1) &&
    stored.request.shiftB.frames === (shiftsNow.B?.frames ?? 0) &&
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
      source: {
        pyramid: differenceState.pyramid,
        samples: (from, to) => (differenceState.request ? loaded.playback.differenceSamples(differenceState.request, from, to) : null),
        // The worker forms the difference it was last asked for: this one.
        spectrogram: (ask) => loaded.playback.analysis.spectrogram(spectrogramKey(`difference${differenceState.generation}`, ask), { difference: true }, rate, ask),
      },
      // On the stage too: a difference at −90 dB is invisible drawn linearly.
      decibels: true,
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
      runs: runsRef.current.recorded,
      // A blind session knows no pairs; the server drops this when it has none.
      alignment: setup && (setup.blind || setup.pairs.length > 0) ? { compensated: compensatedEver, differenceHeard } : null,
    });

  const notices = (() => {
    if (!setup) return [];
    if (!setup.blind) return alignmentNotices(setup.pairs, compensated ? setup.compensation.pairs : null);
    if (after.reveal === undefined) return needsCompensation(setup.compensation) ? [BLIND_NOTICE] : [];
    // After the reveal the pairs come with the response, and every lane
    // still plays compensated.
    const pairs = readAlignment(after.alignment);
    const names: Record<string, string> = revealedNames(after.reveal);
    if (session?.source?.name) names.SRC = session.source.name;
    return alignmentNotices(pairs, compensationShifts(pairs, {}, setup.engine.rate).pairs, names);
  })();

  return {
    abx,
    fade,
    alignment: {
      notices,
      canCompensate: setup !== null && !setup.blind && !compensatedForRun && needsCompensation(setup.compensation),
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
