// A min/max pyramid of one channel, so that a picture of any window costs
// O(columns) whatever the lane's length.
//   new Pyramid(frames)           level 0 holds one entry per PYRAMID_BLOCK frames
//   pyramid.add(run)              base blocks from a ViewBuilder, in any order
//   pyramid.columns(from, to, n)  -> {min, max, rms, filled} for frames from..to
//                                    in n columns, or null when a column would
//                                    cover less than two blocks (draw from samples);
//                                    rms is NaN in a column that spans a block
//                                    not added yet (not yet computed, not silence)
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

// The extremes and the sum of squares of a level's entries first..last,
// in one object reused by every call: this runs for every column drawn.
const span = { lo: 0, hi: 0, squares: 0 };
function spanOf(level: Level, first: number, last: number): typeof span {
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
  private readonly levels: Level[] = [];

  constructor(frames: number) {
    this.frames = Math.max(0, Math.floor(frames));
    let entries = Math.ceil(this.frames / PYRAMID_BLOCK);
    for (;;) {
      const size = Math.max(1, entries);
      // A block not added yet holds NaN as its sum of squares, and so does
      // every entry above it and every column that reads one of those.
      this.levels.push({ min: new Float32Array(size), max: new Float32Array(size), squares: new Float32Array(size).fill(NaN) });
      if (entries <= 1) break;
      entries = Math.ceil(entries / LEVEL_STEP);
    }
  }

  add(run: { from: number; min: Float32Array; max: Float32Array; squares: Float32Array }): void {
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

  // `coarse` reads the base blocks even when a column holds less than two.
  columns(from: number, to: number, n: number, coarse = false): Columns | null {
    const count = Math.max(0, Math.floor(n));
    const perColumn = (to - from) / Math.max(1, count);
    if (perColumn < 2 * PYRAMID_BLOCK && !coarse) return null;
    if (!(perColumn > 0)) return null;
    let k = 0;
    while (k + 1 < this.levels.length && PYRAMID_BLOCK * LEVEL_STEP ** (k + 1) * 2 <= perColumn) k++;
    const level = this.levels[k];
    const size = PYRAMID_BLOCK * LEVEL_STEP ** k;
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
      const first = Math.max(0, Math.floor(start / size));
      const last = Math.min(level.min.length, Math.max(first + 1, Math.ceil(end / size)));
      const { lo, hi, squares } = spanOf(level, first, last);
      const covered = Math.min(this.frames, last * size) - first * size;
      min[i] = lo;
      max[i] = hi;
      rms[i] = covered > 0 ? Math.sqrt(squares / covered) : 0;
    }
    return { min, max, rms, filled };
  }
}
