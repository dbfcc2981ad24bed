// The worker's spare buffers, so that pages and stretches are read into
// memory already held rather than into new buffers: a new buffer per page or
// stretch left the renderer tens of MiB of garbage to collect.
//   BufferPool      spare ArrayBuffers by size: page buffers back from the worklet, the passes' stretches
//   FloatPool       spare float arrays for the spectrum's and spectrogram's reads
//   discard(buffer) frees a buffer's memory now
//   pageBytes(format) -> the bytes of one page of a lane
// One of each is made by the worker's entry; playback, the passes and the
// views' reads take from them and give back.

import { bytesPerSample, PAGE_FRAMES, type PageFormat } from "../lib/core/pcmFormat";

export function pageBytes(format: PageFormat): number {
  return PAGE_FRAMES * format.channels * bytesPerSample(format);
}

// Frees a buffer's memory now (moving it into an empty buffer detaches it)
// rather than at the worker's next collection, which may come only after
// tens of MiB of dropped stretches.
export function discard(buffer: ArrayBuffer) {
  (buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer }).transfer?.(0);
}

// A few spare buffers per size are enough to refill without allocating:
// four pages, or two of the passes' stretches. More only sat there between
// seeks; a buffer past these is freed.
const POOL_BYTES = 1 << 20;

export function sparesKept(bytes: number): number {
  return Math.max(2, Math.min(16, Math.floor(POOL_BYTES / bytes)));
}

export class BufferPool {
  private readonly spare = new Map<number, ArrayBuffer[]>();

  take(bytes: number): ArrayBuffer {
    return this.spare.get(bytes)?.pop() ?? new ArrayBuffer(bytes);
  }

  recycle(buffer: ArrayBuffer) {
    const list = this.spare.get(buffer.byteLength) ?? [];
    if (list.length < sparesKept(buffer.byteLength)) list.push(buffer);
    else discard(buffer);
    this.spare.set(buffer.byteLength, list);
  }

  // Frees every spare whose size is not one of `kept`.
  freeAllBut(kept: ReadonlySet<number>) {
    for (const [bytes, list] of this.spare) {
      if (!kept.has(bytes)) for (const buffer of list.splice(0)) discard(buffer);
    }
  }
}

// The analyses read whole lanes for the fit views in stretches of up to half
// a million frames: the arrays are handed back when read and filled again,
// rather than left as hundreds of MiB of garbage per picture.
const SPARE_FLOATS = 4;

export class FloatPool {
  private readonly spare: Float32Array[] = [];

  // `count` floats, over an array of whole pages so that reads of about the
  // same length share arrays.
  take(count: number): Float32Array {
    const found = this.spare.findIndex((array) => array.length >= count);
    const array = found >= 0 ? this.spare.splice(found, 1)[0] : new Float32Array(Math.ceil(count / PAGE_FRAMES) * PAGE_FRAMES);
    return array.subarray(0, count);
  }

  giveBack(channels: Float32Array[]) {
    for (const channel of channels) {
      const whole = new Float32Array(channel.buffer);
      if (whole.length === 0) continue;
      if (this.spare.length < SPARE_FLOATS) this.spare.push(whole);
      else discard(whole.buffer as ArrayBuffer);
    }
  }

  free() {
    for (const array of this.spare.splice(0)) discard(array.buffer as ArrayBuffer);
  }
}
