// Signals derived from decoded lanes: a lane placed on A's time line, and the
// difference A × gainA − B × gainB that the Δ lane draws. The Δ lane's sound
// is summed in the audio graph; this copy of its first channel is what its
// display looks at, computed with the same single-precision steps so that
// silence here is silence there.
//   shiftedBuffer(ctx, buffer, shift)            -> the buffer itself when nothing moves
//   differenceInSlices(a, gainA, b, gainB, cancelled) -> A's first channel minus B's, computed
//                                                    a slice at a time; null once cancelled
//   channelsOf(buffer)                            -> its channels' sample arrays

import { differenceInto, shiftChannel } from "../lib/alignment";
import type { LaneShift } from "../lib/alignment";

export interface BufferFactory {
  createBuffer(channels: number, length: number, sampleRate: number): AudioBuffer;
}

export function channelsOf(buffer: AudioBuffer): Float32Array[] {
  return Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
}

function bufferFrom(factory: BufferFactory, channels: Float32Array[], sampleRate: number): AudioBuffer {
  // A buffer needs at least one frame; an empty lane becomes one silent frame.
  const length = Math.max(1, ...channels.map((channel) => channel.length));
  const buffer = factory.createBuffer(channels.length, length, sampleRate);
  channels.forEach((channel, c) => buffer.getChannelData(c).set(channel));
  return buffer;
}

export function shiftedBuffer(factory: BufferFactory, buffer: AudioBuffer, shift: LaneShift): AudioBuffer {
  if (shift.frames === 0 && shift.polarity === 1) return buffer;
  return bufferFrom(factory, channelsOf(buffer).map((channel) => shiftChannel(channel, shift)), buffer.sampleRate);
}

// Frames per slice: a few milliseconds of work, so the page answers input
// between slices while an hour-long difference is formed.
const SLICE_FRAMES = 1 << 19;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// At least one frame, as long as the longer lane's first channel.
export async function differenceInSlices(
  a: AudioBuffer,
  gainA: number,
  b: AudioBuffer,
  gainB: number,
  cancelled: () => boolean,
): Promise<Float32Array | null> {
  const first = a.getChannelData(0);
  const second = b.numberOfChannels > 0 ? b.getChannelData(0) : new Float32Array(0);
  const out = new Float32Array(Math.max(1, first.length, second.length));
  for (let from = 0; from < out.length; from += SLICE_FRAMES) {
    await nextTask();
    if (cancelled()) return null;
    differenceInto(out, first, gainA, second, gainB, from, Math.min(out.length, from + SLICE_FRAMES));
  }
  return out;
}
