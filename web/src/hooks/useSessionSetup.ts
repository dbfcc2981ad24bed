import { useMemo } from "react";
import type { PlaybackEngine } from "../audio/playbackEngine";
import type { Playback } from "../audio/engineSetup";
import { compensationShifts, readAlignment, readLaneShifts, type AlignmentPair, type Compensation } from "../lib/session/alignment";
import { readPairFade } from "../lib/session/fadePolicy";
import { laneGains } from "../lib/session/gains";
import type { FadeShape } from "../lib/engine/mixer";
import { storageKey } from "../lib/session/persistence";
import type { LaneLabel } from "../lib/core/lanes";
import type { CandidatePair, SessionDocument } from "../lib/core/session";
import type { Loaded } from "./useBootstrap";

// What the session says about the lanes: fixed for the page's life once
// loading has finished. The ABX runs, the compensation and the difference
// lane all start from it.
export interface SessionSetup {
  engine: PlaybackEngine;
  blind: boolean;
  // Where the tab keeps the runs, beside the notes.
  storageKey: string;
  playback: Playback;
  gains: Record<LaneLabel, number>;
  pairs: AlignmentPair[];
  compensation: Compensation;
  // How a blind session's A and B crossfade, as the program judged the pair,
  // and how either crossfades with the source.
  pairFade: FadeShape;
  sourceFade: FadeShape;
  differenceAvailable: boolean;
  // The source's file name, which a blind session's reveal names SRC by.
  sourceName: string | undefined;
}

function prepare(playback: Playback, pair: CandidatePair, session: SessionDocument): SessionSetup {
  const engine = playback.engine;
  const formats = playback.formats;
  const blind = session.blind === true;
  // A blind document carries no pairs, only each lane's shift.
  const pairs = blind ? [] : readAlignment((session as { alignment?: unknown }).alignment);
  const rates = { A: formats.A?.sourceRate, B: formats.B?.sourceRate, SRC: formats.SRC?.sourceRate };
  return {
    engine,
    blind,
    storageKey: `${storageKey([pair.a.audio, pair.b.audio, session.source?.audio ?? ""])}:abx`,
    playback,
    gains: laneGains(session.loudness_match),
    pairs,
    compensation: blind
      ? readLaneShifts((session as { lane_shifts?: unknown }).lane_shifts)
      : compensationShifts(pairs, rates, engine.rate),
    pairFade: readPairFade((session as { pair_fade?: unknown }).pair_fade),
    sourceFade: readPairFade((session as { source_fade?: unknown }).source_fade),
    // Every lane plays at the session's rate (resampled ones too), so Δ
    // needs only the same channels.
    differenceAvailable: formats.A !== undefined && formats.A.channels === formats.B?.channels,
    sourceName: session.source?.name,
  };
}

// Null until the session is loaded. `loaded` changes with every picture
// that arrives; its playback and pair do not, so neither does the setup.
export function useSessionSetup(loaded: Loaded | null, session: SessionDocument | null): SessionSetup | null {
  const playback = loaded?.playback ?? null;
  const pair = loaded?.pair ?? null;
  return useMemo(() => (playback && pair && session ? prepare(playback, pair, session) : null), [playback, pair, session]);
}
