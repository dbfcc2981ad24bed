import { useEffect, useMemo, useState } from "react";
import { LANE_IDS } from "../audio/engineSetup";
import { formatDepth } from "../lib/session/alignment";
import { depthOfBlocks } from "../lib/dsp/difference";
import { PYRAMID_BLOCK } from "../lib/dsp/pyramid";
import type { LaneShift, PlayLabel } from "../lib/core/lanes";
import type { TimeWindow } from "../lib/core/timeWindow";
import type { LanePicture } from "../lib/views/lanePicture";
import { spectrogramKey, type Loaded } from "./useBootstrap";
import type { SessionSetup } from "./useSessionSetup";

export interface DifferenceLane {
  // Selectable: available, and no ABX run going.
  shown: boolean;
  picture: LanePicture | null;
  depth: string;
}

export interface Difference {
  lane: DifferenceLane;
  // Whether Δ was ever the live lane, for the record.
  heard: boolean;
}

const sameShift = (formed: LaneShift, now: LaneShift | undefined) =>
  formed.frames === (now?.frames ?? 0) && formed.polarity === (now?.polarity ?? 1);

// The difference lane Δ: A·gA − B·gB as the lanes now play, its picture and
// its depth over the shown window. `shifts` are the compensation's shifts in
// force (the same object while they stay); `running` says an ABX run is
// going, which Δ gives way to.
export function useDifference(
  setup: SessionSetup | null,
  loaded: Loaded | null,
  shifts: Readonly<Record<string, LaneShift>>,
  live: PlayLabel,
  running: boolean,
  window: TimeWindow,
): Difference {
  const [heard, setHeard] = useState(false);

  // Δ joins the engine once, as a voice over A's and B's pages.
  useEffect(() => {
    if (!setup?.differenceAvailable) return;
    const { engine, gains } = setup;
    engine.setVoice("Δ", [
      { lane: LANE_IDS.A, gain: gains.A },
      { lane: LANE_IDS.B, gain: -gains.B },
    ]);
  }, [setup]);

  useEffect(() => {
    if (live === "Δ") setHeard(true);
  }, [live]);

  // The difference's picture and depth come from one background pass over
  // A's and B's pages in the page worker, started again when compensation
  // changes what Δ is.
  useEffect(() => {
    if (!setup?.differenceAvailable) return;
    setup.playback.requestDifference({
      a: LANE_IDS.A,
      b: LANE_IDS.B,
      gainA: setup.gains.A,
      gainB: setup.gains.B,
      shiftA: { frames: shifts.A?.frames ?? 0, polarity: shifts.A?.polarity ?? 1 },
      shiftB: { frames: shifts.B?.frames ?? 0, polarity: shifts.B?.polarity ?? 1 },
    });
  }, [setup, shifts]);

  // Only a difference formed with the shifts now in force is shown.
  const stored = loaded?.playback.pictures.get("difference");
  const formed = stored?.request && sameShift(stored.request.shiftA, shifts.A) && sameShift(stored.request.shiftB, shifts.B) ? stored : undefined;
  const picture = useMemo<LanePicture | null>(() => {
    if (!formed || !loaded) return null;
    const rate = loaded.engine.rate;
    return {
      views: formed.views,
      sampleRate: rate,
      duration: formed.frames / rate,
      offset: 0,
      polarity: 1,
      source: {
        pyramid: formed.pyramid,
        samples: (from, to) => (formed.request ? loaded.playback.differenceSamples(formed.request, from, to) : null),
        pageColumns: (from, to, n) => (formed.request ? loaded.playback.differenceColumns(formed.request, formed.frames, from, to, n) : null),
        // The worker forms the difference it was last asked for: this one.
        spectrogram: (ask) => loaded.playback.analysis.spectrogram(spectrogramKey(`difference${formed.generation}`, ask), { difference: true }, rate, ask),
      },
      // On the stage too: a difference at −90 dB is invisible drawn linearly.
      decibels: true,
    };
  }, [formed, loaded]);

  // Read from the pass's per-block energies over the window only. The
  // blocks fill in place; `loaded` is new whenever the pictures move on.
  const depth = useMemo(() => {
    const blocks = loaded?.playback.depth;
    if (!picture || !loaded || !blocks) return "";
    const rate = loaded.engine.rate;
    return formatDepth(depthOfBlocks(blocks, Math.floor((window.start * rate) / PYRAMID_BLOCK), Math.ceil((window.end * rate) / PYRAMID_BLOCK)));
  }, [picture, loaded, window.start, window.end]);

  return { lane: { shown: setup !== null && setup.differenceAvailable && !running, picture, depth }, heard };
}
