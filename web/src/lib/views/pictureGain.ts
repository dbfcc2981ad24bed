// A lane's pictures at a gain: what a lane played at that gain
// would show. A blind session draws its lanes so, at their loudness gains;
// at the file's own level the attenuated (louder) file would show the
// bigger waveform and the brighter spectrogram.
//   viewsAtGain(views, gain)             -> waveform min, max and RMS × gain
//   blocksAtGain(run, gain)              -> pyramid blocks: min, max × gain, squares × gain²
//   samplesAtGain(data, gain)            -> a scaled copy of the samples
//   spectrogramAtGain(reply, gain)       -> every level raised by 20·log10(gain) dB
// A gain of exactly 1 returns its input itself, so a lane drawn as it is
// costs nothing.

import type { LaneViews } from "./laneViews";
import type { BlockRun } from "./viewBuilder";
import type { SpectrogramReply } from "./analysisJobs";

const scaled = (values: Float32Array, factor: number) => values.map((value) => value * factor);

export function viewsAtGain(views: LaneViews, gain: number): LaneViews {
  if (gain === 1) return views;
  return { peaks: { min: scaled(views.peaks.min, gain), max: scaled(views.peaks.max, gain) }, loudness: scaled(views.loudness, gain) };
}

export function blocksAtGain(run: BlockRun, gain: number): BlockRun {
  if (gain === 1) return run;
  return { from: run.from, min: scaled(run.min, gain), max: scaled(run.max, gain), squares: scaled(run.squares, gain * gain) };
}

export function samplesAtGain(data: Float32Array, gain: number): Float32Array {
  return gain === 1 ? data : scaled(data, gain);
}

export function spectrogramAtGain(reply: SpectrogramReply, gain: number): SpectrogramReply {
  if (gain === 1) return reply;
  const shift = 20 * Math.log10(gain);
  return { ...reply, data: reply.data.map((level) => level + shift) };
}
