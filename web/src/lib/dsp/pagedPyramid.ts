// Columns of a zoomed window from the finer pyramids of the pages in view:
// between two fine blocks and two lane blocks per column, a column reads a
// few entries of the one or two pages it spans, never every sample, so a
// pinch costs the same at any zoom and any length.
//   FINE_BLOCK   frames per base entry of a page's pyramid
//   pagedColumns(from, to, n, pageFrames, frames, pageOf)
//     -> {min, max, rms, filled} for frames from..to of a lane `frames` long
//        in n columns, or null when a column would cover less than two fine
//        blocks (draw from samples) or a page it spans is not at hand
//        (pageOf(index) gives page index's pyramid, or undefined)

import { Pyramid, type Columns } from "./pyramid";

// 16 frames: a 65,536-frame page's pyramid takes 55 KiB, and below two
// blocks per column a window holds at most 32 samples a column to read.
export const FINE_BLOCK = 16;

export function pagedColumns(
  from: number,
  to: number,
  n: number,
  pageFrames: number,
  frames: number,
  pageOf: (index: number) => Pyramid | undefined,
): Columns | null {
  const count = Math.max(0, Math.floor(n));
  const perColumn = (to - from) / Math.max(1, count);
  if (!(perColumn >= 2 * FINE_BLOCK) || !(pageFrames > 0)) return null;
  const min = new Float32Array(count);
  const max = new Float32Array(count);
  const rms = new Float32Array(count);
  let filled = 0;
  for (let i = 0; i < count; i++) {
    const start = Math.max(0, from + perColumn * i);
    if (start >= frames) break;
    filled = i + 1;
    const end = Math.min(frames, from + perColumn * (i + 1));
    if (end <= 0) continue;
    let lo = Infinity;
    let hi = -Infinity;
    let squares = 0;
    let covered = 0;
    for (let index = Math.floor(start / pageFrames); index * pageFrames < end; index++) {
      const page = pageOf(index);
      if (!page) return null;
      const base = index * pageFrames;
      // A lane's last page is shorter, with fewer levels.
      const read = page.read(Math.max(0, start - base), Math.min(page.frames, end - base), page.levelFor(perColumn));
      if (read.lo < lo) lo = read.lo;
      if (read.hi > hi) hi = read.hi;
      squares += read.squares;
      covered += read.covered;
    }
    min[i] = lo;
    max[i] = hi;
    rms[i] = covered > 0 ? Math.sqrt(squares / covered) : 0;
  }
  return { min, max, rms, filled };
}

// A page's pyramid at the fine block.
export function pagePyramid(samples: Float32Array): Pyramid {
  return Pyramid.ofSamples(samples, FINE_BLOCK);
}
