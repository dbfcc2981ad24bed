// Stretches of a lane read for the background passes and the analyses, as
// floats. The lanes' pass and the difference's read the same stretches of A
// and B at about the same time (while compensation is off): each stretch is
// fetched once for both, the last few kept. A stretch's buffer is filled
// again once no pass holds it and it has left the recent few.
//   Stretches                      owns the recent shared stretches
//     prefetch(lane, start, count) asks for a stretch before it is needed
//     hold / holdBoth              -> a lane's (or two lanes') frames held until released
//     free()                       lets the recent stretches go, once no pass runs
//   channelOf(...)                 a page's or stretch's channel as floats
// The passes and the views' reads use one Stretches, made by the entry.

import { bytesPerSample, PAGE_FRAMES, sampleScale, type PageFormat } from "../lib/core/pcmFormat";
import { discard, pageBytes, type BufferPool } from "./bufferPool";
import type { Lane } from "./lanes";
import { fetchRange, type FetchedRange } from "./pageFetch";

// The background passes read this many frames per request: a page at a
// time, one request after another, the passes were bound by the round trips.
export const PASS_FRAMES = 8 * PAGE_FRAMES;

// The two lanes' current and next stretches, and the two before them for a
// difference pass one stretch behind the lanes' pass.
const RECENT_RANGES = 6;

// Frames from..from+frames of channel c of a page as floats, with the
// lane's polarity, into out from its start.
export function channelOf(format: PageFormat, buffer: ArrayBuffer, from: number, frames: number, c: number, polarity: number, out: Float32Array) {
  const channels = format.channels;
  const length = (from + frames) * channels;
  const samples = format.format === "s16" ? new Int16Array(buffer, 0, length) : format.format === "s32" ? new Int32Array(buffer, 0, length) : new Float32Array(buffer, 0, length);
  const factor = sampleScale(format) * polarity;
  const channel = Math.min(c, channels - 1);
  for (let i = 0, k = from * channels + channel; i < frames; i++, k += channels) out[i] = samples[k] * factor;
}

// The part of frames start..start+count that the lane has, or null where it
// has none. Callers pass the lane's own frames: a shifted lane's caller has
// added the shift already.
export function laneSpan(laneFrames: number, start: number, count: number): { from: number; to: number } | null {
  const from = Math.max(0, start);
  const to = Math.min(laneFrames, start + count);
  return to > from ? { from, to } : null;
}

// A held stretch of a lane's frames start..start+frames, which may begin
// before the lane or run past its end: fill(at, count, …) writes frames
// start+at..start+at+count of every channel in `out` as floats, silence where
// the lane has none. The stretch stays held (its buffer not filled again)
// until release().
export interface HeldStretch {
  frames: number;
  range: FetchedRange | null;
  fill(at: number, count: number, polarity: number, out: Float32Array[]): void;
  release(): void;
}

interface SharedRange {
  range: Promise<FetchedRange>;
  users: number;
  dropped: boolean;
}

function stretchBytes(format: PageFormat): number {
  return PASS_FRAMES * format.channels * bytesPerSample(format);
}

// A buffer for any read of this many frames: whole pages, so that reads of
// about the same length share buffers.
function readBytes(format: PageFormat, frames: number): number {
  return Math.ceil(frames / PAGE_FRAMES) * pageBytes(format);
}

export class Stretches {
  private readonly recent = new Map<string, SharedRange>();

  constructor(private readonly pool: BufferPool) {}

  // Asks for a stretch before it is needed, so that the program decodes it
  // while the worker analyses the one before.
  prefetch(lane: Lane, start: number, count: number) {
    const span = laneSpan(lane.format!.laneFrames, start, count);
    if (span && !lane.failed) this.shared(lane, span.from, span.to - span.from);
  }

  // `shareable`: through the recent stretches the two passes share;
  // otherwise read alone, into a buffer refilled by the next read once
  // released. Throws the read's PageError.
  async hold(lane: Lane, start: number, frames: number, shareable = true): Promise<HeldStretch> {
    const format = lane.format!;
    const span = laneSpan(format.laneFrames, start, frames);
    const shared: SharedRange | null = !span ? null : shareable ? this.shared(lane, span.from, span.to - span.from) : { range: fetchRange(lane.audio, span.from, span.to - span.from, this.pool.take(readBytes(format, span.to - span.from))), users: 0, dropped: true };
    let range: FetchedRange | null = null;
    if (shared) {
      shared.users++;
      try {
        range = await shared.range;
      } catch (error) {
        shared.users--;
        this.release(shared);
        throw error;
      }
    }
    return {
      frames,
      range,
      fill(at, count, polarity, out) {
        for (const channel of out) channel.fill(0, 0, count);
        if (!span || !range) return;
        const from = Math.max(start + at, span.from);
        const to = Math.min(start + at + count, span.to);
        if (to <= from) return;
        for (let c = 0; c < out.length; c++) channelOf(format, range.buffer, from - span.from, to - from, c, polarity, out[c].subarray(from - start - at));
      },
      release: () => {
        if (!shared) return;
        shared.users--;
        this.release(shared);
        range = null;
      },
    };
  }

  // Both lanes' stretches held, or neither (the first failure thrown).
  async holdBoth(a: Lane, startA: number, b: Lane, startB: number, frames: number, shareable = true): Promise<[HeldStretch, HeldStretch]> {
    const held = await Promise.allSettled([this.hold(a, startA, frames, shareable), this.hold(b, startB, frames, shareable)]);
    const failed = held.find((result) => result.status === "rejected");
    if (failed) {
      for (const result of held) if (result.status === "fulfilled") result.value.release();
      throw failed.reason;
    }
    return held.map((result) => (result as PromiseFulfilledResult<HeldStretch>).value) as [HeldStretch, HeldStretch];
  }

  // Frees the recent stretches now rather than keeping them for the next pass.
  free() {
    for (const [key, shared] of [...this.recent]) {
      this.recent.delete(key);
      shared.dropped = true;
      // One still held is recycled when let go.
      if (shared.users === 0) shared.range.then((range) => discard(range.buffer), () => {});
    }
  }

  private shared(lane: Lane, start: number, frames: number): SharedRange {
    const key = `${lane.lane}/${start}/${frames}`;
    let shared = this.recent.get(key);
    if (!shared) {
      const entry: SharedRange = { range: fetchRange(lane.audio, start, frames, this.pool.take(stretchBytes(lane.format!)), "low"), users: 0, dropped: false };
      entry.range.catch(() => {
        if (this.recent.get(key) === entry) this.recent.delete(key);
      });
      shared = entry;
      this.recent.set(key, shared);
      while (this.recent.size > RECENT_RANGES) this.drop(this.recent.keys().next().value!);
    }
    return shared;
  }

  private drop(key: string) {
    const dropped = this.recent.get(key);
    if (!dropped) return;
    this.recent.delete(key);
    dropped.dropped = true;
    this.release(dropped);
  }

  private release(shared: SharedRange) {
    if (shared.dropped && shared.users === 0) shared.range.then((range) => this.pool.recycle(range.buffer), () => {});
  }
}
