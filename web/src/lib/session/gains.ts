// Per-lane playback gains from the session's loudness match.
//   laneGains(loudnessMatch)  -> {A, B, SRC} linear gains, 1 where nothing applies
//   dbToLinear(db)            -> 10^(db / 20)
//   formatGainDb(db)          -> "-3.2 dB"; anything that rounds to zero shows "0.0 dB"

import type { LaneLabel } from "../core/lanes";

export interface LoudnessMatch {
  enabled: boolean;
  candidates?: Partial<Record<string, { gain_db?: number; measured_lufs?: number | null }>>;
}

export function dbToLinear(db: number): number {
  return Math.pow(10, db / 20);
}

export function laneGains(loudnessMatch: LoudnessMatch | null | undefined): Record<LaneLabel, number> {
  const gainOf = (label: LaneLabel): number => {
    const entry = loudnessMatch?.enabled ? loudnessMatch.candidates?.[label] : undefined;
    return typeof entry?.gain_db === "number" ? dbToLinear(entry.gain_db) : 1;
  };
  return { A: gainOf("A"), B: gainOf("B"), SRC: gainOf("SRC") };
}

// toFixed keeps the sign of a small negative value ("-0.0"), which reads as
// an attenuation that is not there.
export function formatGainDb(db: number): string {
  return `${Math.abs(db) < 0.05 ? "0.0" : db.toFixed(1)} dB`;
}
