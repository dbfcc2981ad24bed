import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { PlaybackEngine } from "../audio/playbackEngine";
import { channelsOf, differenceInSlices, shiftedBuffer, type BufferFactory } from "../audio/laneSignals";
import { browserRandom, DEFAULT_TARGET, type AbxLane } from "../lib/abx";
import { answer, discardRun, finishRun, initialRuns, isRunning, retarget, startNewRun, type AbxRuns } from "../lib/abxRuns";
import {
  alignmentNotices,
  compensationShifts,
  differenceDepth,
  formatDepth,
  needsCompensation,
  readAlignment,
} from "../lib/alignment";
import { laneGains } from "../lib/gains";
import { LANE_ORDER, type LaneLabel, type PlayLabel } from "../lib/lanes";
import type { TimeWindow } from "../lib/timeWindow";
import type { SessionDocument } from "../lib/session";
import type { LanePicture } from "../components/drawView";
import type { AbxChoice } from "../components/AbxPanel";
import { recordExt, type RecordExt } from "../lib/recordExt";
import { pictureOf, pictureOfChannel, type Loaded } from "./useBootstrap";

const factory: BufferFactory = {
  createBuffer: (numberOfChannels, length, sampleRate) => new AudioBuffer({ numberOfChannels, length, sampleRate }),
};

// What X's two feeds play: only the drawn lane, at that lane's loudness gain.
function xFeedGains(x: AbxLane, gains: Record<LaneLabel, number>): number[] {
  return x === "A" ? [gains.A, 0] : [0, gains.B];
}

// The lanes as loaded, before any compensation, and what the session says
// about them: fixed for the page's life once loading has finished.
interface Setup {
  engine: PlaybackEngine;
  originals: Partial<Record<LaneLabel, AudioBuffer>>;
  gains: Record<LaneLabel, number>;
  pairs: ReturnType<typeof readAlignment>;
  compensation: ReturnType<typeof compensationShifts>;
  differenceAvailable: boolean;
}

function prepare(loaded: Loaded, session: SessionDocument): Setup {
  const engine = loaded.engine;
  const originals: Setup["originals"] = {};
  for (const label of LANE_ORDER) {
    const buffer = engine.buffers.get(label);
    if (buffer) originals[label] = buffer as AudioBuffer;
  }
  const a = originals.A!;
  const b = originals.B!;
  const pairs = readAlignment((session as { alignment?: unknown }).alignment);
  const rates = {
    A: loaded.pair.a.sample_rate,
    B: loaded.pair.b.sample_rate,
    SRC: (session.source as { sample_rate?: number } | null | undefined)?.sample_rate,
  };
  // A blind session only admits candidates that agree in rate and channels,
  // and its document does not list them.
  const sameShape = session.blind
    ? true
    : loaded.pair.a.sample_rate === loaded.pair.b.sample_rate && loaded.pair.a.channels === loaded.pair.b.channels;
  return {
    engine,
    originals,
    gains: laneGains(session.loudness_match),
    pairs,
    compensation: compensationShifts(pairs, rates, a.sampleRate),
    differenceAvailable: sameShape && a.numberOfChannels === b.numberOfChannels && a.sampleRate === b.sampleRate,
  };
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
  const setup = useMemo(() => (loaded && session ? prepare(loaded, session) : null), [loaded, session]);
  const [open, setOpen] = useState(false);
  const [runs, setRuns] = useState<AbxRuns>(initialRuns);
  const runsRef = useRef(runs);
  const [target, setTargetState] = useState(DEFAULT_TARGET);
  const [feedback, setFeedback] = useState(false);
  const [compensated, setCompensatedState] = useState(false);
  const [compensatedEver, setCompensatedEver] = useState(false);
  const [differenceHeard, setDifferenceHeard] = useState(false);
  const shifted = useRef(new Map<LaneLabel, AudioBuffer>());

  // X and Δ join the engine once, as mix lanes over A's and B's buffers;
  // replacing a buffer for compensation reaches them too.
  useEffect(() => {
    if (!setup) return;
    const { engine, originals, gains } = setup;
    engine.addMixLane("X", [
      { buffer: originals.A!, gain: 0 },
      { buffer: originals.B!, gain: 0 },
    ]);
    if (setup.differenceAvailable) {
      engine.addMixLane("Δ", [
        { buffer: originals.A!, gain: gains.A },
        { buffer: originals.B!, gain: -gains.B },
      ]);
    }
  }, [setup]);

  useEffect(() => {
    if (live === "Δ") setDifferenceHeard(true);
  }, [live]);

  // The buffer a lane plays with compensation on, made once and kept.
  const compensatedBuffer = useCallback(
    (label: LaneLabel): AudioBuffer | undefined => {
      if (!setup) return undefined;
      const original = setup.originals[label];
      const shift = setup.compensation.shifts[label];
      if (!original || !shift) return original;
      let buffer = shifted.current.get(label);
      if (!buffer) {
        buffer = shiftedBuffer(factory, original, shift);
        shifted.current.set(label, buffer);
      }
      return buffer;
    },
    [setup],
  );

  const laneBuffer = useCallback(
    (label: LaneLabel) => (compensated ? compensatedBuffer(label) : setup?.originals[label]),
    [compensated, compensatedBuffer, setup],
  );

  const setCompensated = (on: boolean) => {
    if (!setup || on === compensated) return;
    act((engine) => {
      for (const label of LANE_ORDER) {
        const buffer = on ? compensatedBuffer(label) : setup.originals[label];
        if (buffer) engine.replaceBuffer(label, buffer);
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
        engine.setFeedGains("X", xFeedGains(next.current!.x, setup.gains));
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

  const pictures = useMemo(() => {
    const out: Partial<Record<LaneLabel, LanePicture>> = {};
    if (!loaded) return out;
    for (const label of LANE_ORDER) {
      const buffer = laneBuffer(label);
      if (!buffer) continue;
      out[label] = buffer === setup?.originals[label] && loaded.pictures[label] ? loaded.pictures[label] : pictureOf(buffer);
    }
    return out;
  }, [loaded, setup, laneBuffer]);

  // The difference's picture costs a pass over both lanes and a lane's worth
  // of memory. It is formed after the workbench has shown, a slice at a time
  // so that the page stays responsive; Δ is selectable at once (its sound is
  // the audio graph's) and its picture follows. A new pair of buffers
  // (compensation on or off) starts over.
  const [differencePicture, setDifferencePicture] = useState<LanePicture | null>(null);
  useEffect(() => {
    if (!setup?.differenceAvailable) return;
    const a = laneBuffer("A");
    const b = laneBuffer("B");
    if (!a || !b) return;
    let cancelled = false;
    setDifferencePicture(null);
    differenceInSlices(a, setup.gains.A, b, setup.gains.B, () => cancelled).then((channel) => {
      if (channel && !cancelled) setDifferencePicture(pictureOfChannel(channel, a.sampleRate));
    });
    return () => {
      cancelled = true;
    };
  }, [setup, laneBuffer]);

  // Formed from A and B as the depth is read, over the window only.
  const depth = useMemo(() => {
    if (!differencePicture || !setup) return "";
    const a = laneBuffer("A")!;
    const b = laneBuffer("B")!;
    const rate = a.sampleRate;
    const found = differenceDepth(channelsOf(a), setup.gains.A, channelsOf(b), setup.gains.B, window.start * rate, window.end * rate);
    return formatDepth(found);
  }, [differencePicture, setup, laneBuffer, window.start, window.end]);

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
