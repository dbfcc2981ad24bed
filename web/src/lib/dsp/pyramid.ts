// A min/max pyramid of one channel, so that a picture of any window costs
// O(columns) whatever the lane's length.
//   new Pyramid(frames, block?)   level 0 holds one entry per `block` frames (PYRAMID_BLOCK)
//   Pyramid.ofSamples(samples, block) a whole page's pyramid, built at once
//   pyramid.add(run)              base blocks from a ViewBuilder, in any order
//   pyramid.columns(from, to, n)  -> {min, max, rms, filled} for frames from..to
//                                    in n columns, or null when a column would
//                                    cover less than two blocks (draw from samples);
//                                    rms is NaN in a column that spans a block
//                                    not added yet (not yet computed, not silence)
//   pyramid.levelFor(perColumn), pyramid.read(from, to, level)
//                                    one column's entries, for columns that
//                                    span several pyramids (pagedColumns)
// Each level above holds one entry per LEVEL_STEP entries of the one below;
// a column reads the coarsest level whose entries still fit inside it at
// least twice, so at most a few dozen entries. A step of 8 rather than 2
// holds the levels above the base in an eighth of the base's size rather
// than all of it again: about 19 MiB less for an hour's A, B and difference.

export const PYRAMID_BLOCK = 256;
const LEVEL_STEP = 8;

interface Level {
  min: Float32Array;
  max: Float32Array;
  squares: Float32Array;
}

export interface Columns {
  min: Float32Array;
  max: Float32Array;
  rms: Float32Array;
  filled: number;
}

export interface BlockRun {
  from: number;
  min: Float32Array;
  max: Float32Array;
  squares: Float32Array;
}

// The extremes and the sum of squares of a level's entries first..last,
// and the frames they cover, in one object reused by every call: this runs
// for every column drawn.
export interface Span {
  lo: number;
  hi: number;
  squares: number;
  covered: number;
}
const span: Span = { lo: 0, hi: 0, squares: 0, covered: 0 };
function spanOf(level: Level, first: number, last: number): Span {
  let lo = level.min[first];
  let hi = level.max[first];
  let squares = 0;
  for (let e = first; e < last; e++) {
    if (level.min[e] < lo) lo = level.min[e];
    if (level.max[e] > hi) hi = level.max[e];
    squares += level.squares[e];
  }
  span.lo = lo;
  span.hi = hi;
  span.squares = squares;
  return span;
}

export class Pyramid {
  readonly frames: number;
  readonly block: number;
  private readonly levels: Level[] = [];

  constructor(frames: number, block = PYRAMID_BLOCK) {
    this.frames = Math.max(0, Math.floor(frames));
    this.block = Math.max(1, Math.floor(block));
    let entries = Math.ceil(this.frames / this.block);
    for (;;) {
      const size = Math.max(1, entries);
      // A block not added yet holds NaN as its sum of squares, and so does
      // every entry above it and every column that reads one of those.
      this.levels.push({ min: new Float32Array(size), max: new Float32Array(size), squares: new Float32Array(size).fill(NaN) });
      if (entries <= 1) break;
      entries = Math.ceil(entries / LEVEL_STEP);
    }
  }

  static ofSamples(samples: Float32Array, block: number): Pyramid {
    const pyramid = new Pyramid(samples.length, block);
    const entries = Math.ceil(samples.length / pyramid.block);
    const run = { from: 0, min: new Float32Array(entries), max: new Float32Array(entries), squares: new Float32Array(entries) };
    for (let e = 0; e < entries; e++) {
      const end = Math.min(samples.length, (e + 1) * pyramid.block);
      let lo = samples[e * pyramid.block];
      let hi = lo;
      let squares = 0;
      for (let k = e * pyramid.block; k < end; k++) {
        const v = samples[k];
        if (v < lo) lo = v;
        else if (v > hi) hi = v;
        squares += v * v;
      }
      run.min[e] = lo;
      run.max[e] = hi;
      run.squares[e] = squares;
    }
    pyramid.add(run);
    return pyramid;
  }

  add(run: BlockRun): void {
    const base = this.levels[0];
    const end = Math.min(base.min.length, run.from + run.min.length);
    if (end <= run.from) return;
    base.min.set(run.min.subarray(0, end - run.from), run.from);
    base.max.set(run.max.subarray(0, end - run.from), run.from);
    base.squares.set(run.squares.subarray(0, end - run.from), run.from);
    let from = run.from;
    let to = end;
    for (let k = 1; k < this.levels.length; k++) {
      const below = this.levels[k - 1];
      const level = this.levels[k];
      from = Math.floor(from / LEVEL_STEP);
      to = Math.min(level.min.length, Math.ceil(to / LEVEL_STEP));
      for (let i = from; i < to; i++) {
        const { lo, hi, squares } = spanOf(below, i * LEVEL_STEP, Math.min(i * LEVEL_STEP + LEVEL_STEP, below.min.length));
        level.min[i] = lo;
        level.max[i] = hi;
        level.squares[i] = squares;
      }
    }
  }

  levelFor(perColumn: number): number {
    let k = 0;
    while (k + 1 < this.levels.length && this.block * LEVEL_STEP ** (k + 1) * 2 <= perColumn) k++;
    return k;
  }

  // The entries of `level` over frames start..end (within the pyramid):
  // the object returned is reused by the next call.
  read(start: number, end: number, level: number): Span {
    const entries = this.levels[level];
    const size = this.block * LEVEL_STEP ** level;
    const first = Math.max(0, Math.floor(start / size));
    const last = Math.min(entries.min.length, Math.max(first + 1, Math.ceil(end / size)));
    const read = spanOf(entries, first, last);
    read.covered = Math.min(this.frames, last * size) - first * size;
    return read;
  }

  // `coarse` reads the base blocks even when a column holds less than two.
  columns(from: number, to: number, n: number, coarse = false): Columns | null {
    const count = Math.max(0, Math.floor(n));
    const perColumn = (to - from) / Math.max(1, count);
    if (perColumn < 2 * this.block && !coarse) return null;
    if (!(perColumn > 0)) return null;
    const level = this.levelFor(perColumn);
    const min = new Float32Array(count);
    const max = new Float32Array(count);
    const rms = new Float32Array(count);
    let filled = 0;
    for (let i = 0; i < count; i++) {
      const start = from + perColumn * i;
      if (start >= this.frames) break;
      filled = i + 1;
      if (start + perColumn <= 0) continue;
      const end = Math.min(this.frames, from + perColumn * (i + 1));
      const { lo, hi, squares, covered } = this.read(start, end, level);
      min[i] = lo;
      max[i] = hi;
      rms[i] = covered > 0 ? Math.sqrt(squares / covered) : 0;
    }
    return { min, max, rms, filled };
  }
}
