// Buffers derived from decoded lanes: a lane placed on A's time line, and the
// difference A × gainA − B × gainB that the Δ lane draws and measures. The
// Δ lane's sound is summed in the audio graph; this copy is what its
// display and depth readout look at, computed with the same single-precision
// steps so that silence here is silence there.
//   shiftedBuffer(ctx, buffer, shift)            -> the buffer itself when nothing moves
//   differenceBuffer(ctx, a, gainA, b, gainB)    -> per channel, as long as the longer lane
//   channelsOf(buffer)                            -> its channels' sample arrays

import { differenceChannel, shiftChannel } from "../lib/alignment";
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

export function differenceBuffer(factory: BufferFactory, a: AudioBuffer, gainA: number, b: AudioBuffer, gainB: number): AudioBuffer {
  const bChannels = channelsOf(b);
  const channels = channelsOf(a).map((channel, c) => differenceChannel(channel, gainA, bChannels[c] ?? new Float32Array(0), gainB));
  return bufferFrom(factory, channels, a.sampleRate);
}
