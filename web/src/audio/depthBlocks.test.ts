import { describe, expect, it } from "vitest";
import { PYRAMID_BLOCK } from "../lib/dsp/pyramid";
import type { DepthRun } from "../lib/messages/pageMessages";
import { withDepthRun } from "./depthBlocks";

// A run of `blocks` blocks from `from`, each block's figures its own index.
function run(from: number, blocks: number): DepthRun {
  const index = (i: number) => from + i;
  return {
    from,
    difference: Float64Array.from({ length: blocks }, (_, i) => index(i)),
    reference: Float64Array.from({ length: blocks }, (_, i) => 2 * index(i)),
    nonzero: Uint8Array.from({ length: blocks }, () => 1),
    samples: Float64Array.from({ length: blocks }, () => PYRAMID_BLOCK),
  };
}

describe("withDepthRun", () => {
  it("sizes the blocks once for the whole length and writes each run in place", () => {
    const frames = 10 * PYRAMID_BLOCK;
    const first = withDepthRun(null, run(0, 3), frames);
    const second = withDepthRun(first, run(3, 4), frames);
    expect(second).toBe(first);
    expect([second.difference.length, second.filled]).toEqual([10, 7]);
    expect(Array.from(second.reference.subarray(0, 8))).toEqual([0, 2, 4, 6, 8, 10, 12, 0]);
  });

  it("grows past the length it was sized for, keeping what was written", () => {
    const first = withDepthRun(null, run(0, 2), 2 * PYRAMID_BLOCK);
    const grown = withDepthRun(first, run(2, 3), 2 * PYRAMID_BLOCK);
    expect(grown).not.toBe(first);
    expect([grown.filled, Array.from(grown.difference)]).toEqual([5, [0, 1, 2, 3, 4]]);
  });
});
