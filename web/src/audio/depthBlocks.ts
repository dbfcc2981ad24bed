// The difference's energies per pyramid block, as the page worker's pass
// over A and B sends them in runs; the level readout sums them over a window.
//   withDepthRun(depth, run, frames) -> the blocks with the run written in

import type { DepthRun } from "../lib/messages/pageMessages";
import { PYRAMID_BLOCK } from "../lib/dsp/pyramid";

export interface DepthBlocks {
  difference: Float64Array;
  reference: Float64Array;
  nonzero: Uint8Array;
  samples: Float64Array;
  // Blocks 0..filled have been written.
  filled: number;
}

// Written into `depth` where it has room, else into new blocks sized once
// for the difference's whole length (`frames`): grown by doubling, an
// hour's blocks came to 25 MiB held and as much again copied.
export function withDepthRun(depth: DepthBlocks | null, run: DepthRun, frames: number): DepthBlocks {
  const needed = run.from + run.nonzero.length;
  if (!depth || depth.difference.length < needed) {
    const size = Math.max(needed, Math.ceil(frames / PYRAMID_BLOCK));
    const grown: DepthBlocks = { difference: new Float64Array(size), reference: new Float64Array(size), nonzero: new Uint8Array(size), samples: new Float64Array(size), filled: depth?.filled ?? 0 };
    if (depth) {
      grown.difference.set(depth.difference);
      grown.reference.set(depth.reference);
      grown.nonzero.set(depth.nonzero);
      grown.samples.set(depth.samples);
    }
    depth = grown;
  }
  depth.difference.set(run.difference, run.from);
  depth.reference.set(run.reference, run.from);
  depth.nonzero.set(run.nonzero, run.from);
  depth.samples.set(run.samples, run.from);
  depth.filled = Math.max(depth.filled, needed);
  return depth;
}
