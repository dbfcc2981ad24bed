// Pictures of a lane built in one pass over its pages, in order, without
// ever holding the whole lane.
//   new ViewBuilder(length)     length: the lane's frames
//   builder.push(samples)       the next samples of the first channel
//   builder.views()             -> LaneViews so far (columns not reached yet are NaN:
//                                  not yet computed, which is not silence)
//   builder.blocks              -> the min/max pyramid's base blocks (see Pyramid)
// The fit views equal computeLaneViews over the whole channel: the same
// 1000 column ranges.

import { VIEW_COLUMNS, computeLaneViews, type LaneViews } from "./laneViews";
import { PYRAMID_BLOCK, type BlockRun } from "../dsp/pyramid";

// Below this length the lane is simply kept and analysed whole.
const SMALL = 1 << 16;

export type { BlockRun };

export class ViewBuilder {
  private readonly length: number;
  private position = 0;
  // Small lanes: every sample.
  private readonly whole: Float32Array | null;
  // Waveform and loudness columns.
  private readonly min = new Float32Array(VIEW_COLUMNS).fill(NaN);
  private readonly max = new Float32Array(VIEW_COLUMNS).fill(NaN);
  private readonly loudness = new Float32Array(VIEW_COLUMNS).fill(NaN);
  private column = 0;
  private columnStart = 0;
  private columnEnd = 0;
  private lo = 0;
  private hi = 0;
  private squares = 0;
  // Pyramid base blocks made since the last takeBlocks().
  private blockFrom = 0;
  private blockMin: number[] = [];
  private blockMax: number[] = [];
  private blockSquares: number[] = [];
  private blockLo = 0;
  private blockHi = 0;
  private blockSum = 0;
  private blockFill = 0;

  constructor(length: number) {
    this.length = Math.max(0, Math.floor(length));
    this.whole = this.length <= SMALL ? new Float32Array(this.length) : null;
    this.columnEnd = this.rangeEnd(0);
  }

  private rangeEnd(i: number): number {
    const width = this.length / VIEW_COLUMNS;
    const start = Math.floor(i * width);
    return Math.min(this.length, Math.max(start + 1, Math.floor((i + 1) * width)));
  }

  done(): boolean {
    return this.position >= this.length;
  }

  push(samples: Float32Array): void {
    const count = Math.min(samples.length, this.length - this.position);
    if (count <= 0) return;
    const chunk = samples.subarray(0, count);
    if (this.whole) this.whole.set(chunk, this.position);
    else this.pushColumns(chunk);
    this.pushBlocks(chunk);
    this.position += count;
    if (this.done() && this.blockFill > 0) this.closeBlock();
  }

  // Column by column over the part of the chunk each one covers, with the
  // running extremes in locals: this pass runs over every sample of an
  // hour-long lane.
  private pushColumns(chunk: Float32Array): void {
    let k = 0;
    while (k < chunk.length && this.column < VIEW_COLUMNS) {
      const at = this.position + k;
      if (at === this.columnStart) {
        this.lo = chunk[k];
        this.hi = chunk[k];
        this.squares = 0;
      }
      const stop = Math.min(chunk.length, this.columnEnd - this.position);
      let lo = this.lo;
      let hi = this.hi;
      let squares = this.squares;
      for (; k < stop; k++) {
        const v = chunk[k];
        if (v < lo) lo = v;
        else if (v > hi) hi = v;
        squares += v * v;
      }
      this.lo = lo;
      this.hi = hi;
      this.squares = squares;
      if (this.position + k === this.columnEnd) {
        const i = this.column;
        this.min[i] = lo;
        this.max[i] = hi;
        this.loudness[i] = Math.sqrt(squares / (this.columnEnd - this.columnStart));
        this.column++;
        this.columnStart = this.columnEnd;
        this.columnEnd = this.rangeEnd(this.column);
      }
    }
  }

  private pushBlocks(chunk: Float32Array): void {
    let k = 0;
    while (k < chunk.length) {
      if (this.blockFill === 0) {
        this.blockLo = chunk[k];
        this.blockHi = chunk[k];
        this.blockSum = 0;
      }
      const stop = Math.min(chunk.length, k + PYRAMID_BLOCK - this.blockFill);
      let lo = this.blockLo;
      let hi = this.blockHi;
      let sum = this.blockSum;
      const from = k;
      for (; k < stop; k++) {
        const v = chunk[k];
        if (v < lo) lo = v;
        else if (v > hi) hi = v;
        sum += v * v;
      }
      this.blockLo = lo;
      this.blockHi = hi;
      this.blockSum = sum;
      this.blockFill += k - from;
      if (this.blockFill === PYRAMID_BLOCK) this.closeBlock();
    }
  }

  private closeBlock(): void {
    this.blockMin.push(this.blockLo);
    this.blockMax.push(this.blockHi);
    this.blockSquares.push(this.blockSum);
    this.blockFill = 0;
  }

  // The base blocks completed since the last call.
  takeBlocks(): BlockRun {
    const run = {
      from: this.blockFrom,
      min: Float32Array.from(this.blockMin),
      max: Float32Array.from(this.blockMax),
      squares: Float32Array.from(this.blockSquares),
    };
    this.blockFrom += this.blockMin.length;
    this.blockMin = [];
    this.blockMax = [];
    this.blockSquares = [];
    return run;
  }

  private wholeSoFar(): LaneViews {
    const views = computeLaneViews(this.whole!);
    for (let i = 0; i < VIEW_COLUMNS; i++) {
      if (this.rangeEnd(i) <= this.position) continue;
      views.peaks.min[i] = NaN;
      views.peaks.max[i] = NaN;
      views.loudness[i] = NaN;
    }
    return views;
  }

  views(): LaneViews {
    if (this.whole) return this.wholeSoFar();
    return {
      peaks: { min: this.min.slice(), max: this.max.slice() },
      loudness: this.loudness.slice(),
    };
  }
}
