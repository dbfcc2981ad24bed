// A lane's integrated loudness: measured by the page from the pages its
// background pass reads anyway, or the program's figure when it has one.
//   defaultWeights(channels)       -> BS.1770 weights for the usual layout of that many channels
//   PageLoudness(format)           push(buffer, frames) each page in order; integrated() -> LUFS or null
//   integratedFigure(match, label, measured) -> the figure to show and where it came from

import type { LaneLabel } from "../core/lanes";
import { LoudnessMeter } from "./meters";
import type { PageFormat } from "../core/pcmFormat";
import { sampleScale } from "../core/pcmFormat";

// The page's pages say how many channels a lane has, not where they sit:
// they are taken in the order a FLAC stream of that many channels has
// (front left, right, centre, low frequency, back, side), which is also
// the common WAV order. The low-frequency channel is not measured and the
// surrounds weigh 1.41, as in BS.1770. A mono lane plays on both speakers
// and is measured as dual mono (twice its one channel's energy), as the
// program measures it.
const LAYOUT_WEIGHTS: Record<number, readonly number[]> = {
  1: [2],
  4: [1, 1, 1.41, 1.41],
  5: [1, 1, 1, 1.41, 1.41],
  6: [1, 1, 1, 0, 1.41, 1.41],
  7: [1, 1, 1, 0, 1, 1.41, 1.41],
  8: [1, 1, 1, 0, 1.41, 1.41, 1.41, 1.41],
};

export function defaultWeights(channels: number): readonly number[] {
  return LAYOUT_WEIGHTS[channels] ?? Array.from({ length: channels }, () => 1);
}

const LOUDNESS_CHUNK_FRAMES = 16384;

// Integrated loudness (400 ms blocks every 100 ms, gates at −70 LUFS and
// −10 LU, K-weighting at the lane's served rate) over pages pushed in order.
export class PageLoudness {
  private readonly meter: LoudnessMeter;
  private readonly channels: Float32Array[];

  constructor(private readonly format: PageFormat) {
    this.meter = new LoudnessMeter(format.rate, format.channels, defaultWeights(format.channels));
    this.channels = Array.from({ length: format.channels }, () => new Float32Array(LOUDNESS_CHUNK_FRAMES));
  }

  // A stretch is measured this many frames at a time through scratch
  // arrays, rather than through a float copy of the whole stretch per channel.
  push(buffer: ArrayBuffer, frames: number): void {
    const { format } = this;
    const count = format.channels;
    const samples =
      format.format === "s16" ? new Int16Array(buffer, 0, frames * count) : format.format === "s32" ? new Int32Array(buffer, 0, frames * count) : new Float32Array(buffer, 0, frames * count);
    const scale = sampleScale(format);
    for (let at = 0; at < frames; at += LOUDNESS_CHUNK_FRAMES) {
      const chunk = Math.min(LOUDNESS_CHUNK_FRAMES, frames - at);
      for (let c = 0; c < count; c++) {
        const channel = this.channels[c];
        for (let i = 0, k = at * count + c; i < chunk; i++, k += count) channel[i] = samples[k] * scale;
      }
      this.meter.push(this.channels, chunk);
    }
  }

  integrated(): number | null {
    return this.meter.integrated();
  }
}

export interface IntegratedFigure {
  // LUFS, or null when no block passed the gate.
  lufs: number | null;
  source: "program" | "page";
}

// The program's figure when it measured the lane (the session document's
// loudness match, or a blind session's reveal); otherwise the page's, once
// its pass has read the whole lane; undefined until then.
export type ProgramFigures = Partial<Record<string, { measured_lufs?: number | null; gain_db?: number }>>;

export function integratedFigure(
  programFigures: ProgramFigures | undefined,
  label: LaneLabel,
  measured: number | null | undefined,
): IntegratedFigure | undefined {
  const program = programFigures?.[label]?.measured_lufs;
  if (program !== undefined) return { lufs: program === null || !Number.isFinite(program) ? null : program, source: "program" };
  if (measured === undefined) return undefined;
  return { lufs: measured, source: "page" };
}

// The program's figures: the loudness match's when it is on (an open
// session's carry them), and those a blind session's reveal adds.
export function programFigures(
  loudnessMatch: { enabled: boolean; candidates?: ProgramFigures } | undefined,
  reveal: readonly { label: string; measured_lufs?: number | null }[] | undefined,
): ProgramFigures {
  const figures: ProgramFigures = {};
  if (loudnessMatch?.enabled) {
    for (const [label, entry] of Object.entries(loudnessMatch.candidates ?? {})) {
      if (entry?.measured_lufs !== undefined) figures[label] = { measured_lufs: entry.measured_lufs };
    }
  }
  for (const entry of reveal ?? []) {
    if (entry.measured_lufs !== undefined) figures[entry.label] = { measured_lufs: entry.measured_lufs };
  }
  return figures;
}
