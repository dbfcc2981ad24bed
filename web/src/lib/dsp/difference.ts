// The difference lane's arithmetic, as the audio graph forms it: each lane
// scaled in single precision, then the two summed in single precision.
//   differenceChannel(a, gainA, b, gainB) -> a × gainA − b × gainB
//   differenceInto(out, a, gainA, b, gainB, from, to, atA, atB) -> the same for frames from..to, into `out`,
//     out[i] from a[i + atA] and b[i + atB]
//   differenceEnergies(a, gainA, b, gainB, from, to) -> the difference's and A's energy over frames from..to
//   depthOf(energies)                     -> the difference's level against A
//   depthOfBlocks(blocks, from, to)       -> the same from per-block energies

// What the audio graph produces: each lane scaled in single precision, then
// the two summed in single precision. A lane shorter than the other is
// silent past its end.
export function differenceChannel(a: Float32Array, gainA: number, b: Float32Array, gainB: number): Float32Array {
  const out = new Float32Array(Math.max(a.length, b.length));
  differenceInto(out, a, gainA, b, gainB, 0, out.length);
  return out;
}

// `atA` and `atB` place each lane against `out` when it holds another
// stretch (as a lane's pages around a zoomed window do): a sample outside
// the lane's array is silence. A polarity is folded into the gain.
export function differenceInto(
  out: Float32Array,
  a: Float32Array,
  gainA: number,
  b: Float32Array,
  gainB: number,
  from: number,
  to: number,
  atA = 0,
  atB = 0,
): void {
  const fa = Math.fround(gainA);
  const fb = Math.fround(gainB);
  for (let i = from; i < to; i++) {
    const j = i + atA;
    const k = i + atB;
    out[i] = heardSample(a, j, fa) - heardSample(b, k, fb);
  }
}

// A lane's sample as the audio graph hears it: scaled in single precision by
// a gain already rounded to single, and silent outside the lane.
function heardSample(lane: Float32Array, at: number, gain: number): number {
  return at >= 0 && at < lane.length ? Math.fround(lane[at] * gain) : 0;
}

export type Depth =
  | { kind: "identical" }
  | { kind: "reference-silent" }
  | { kind: "level"; db: number };

export interface DifferenceEnergies {
  difference: number;
  reference: number;
  // Whether any difference sample is not exactly zero.
  nonzero: boolean;
}

// The difference's energy and A's (as heard, with A's gain) over frames
// from..to of each of A's channels, the difference formed on the way as
// differenceChannel forms it, so that no copy of a lane is needed.
export function differenceEnergies(
  aChannels: readonly Float32Array[],
  gainA: number,
  bChannels: readonly Float32Array[],
  gainB: number,
  from: number,
  to: number,
): DifferenceEnergies {
  const fa = Math.fround(gainA);
  const fb = Math.fround(gainB);
  let difference = 0;
  let reference = 0;
  let nonzero = false;
  for (let c = 0; c < aChannels.length; c++) {
    const a = aChannels[c];
    const b = bChannels[c] ?? new Float32Array(0);
    const start = Math.max(0, Math.floor(from));
    const end = Math.min(Math.max(a.length, b.length), Math.ceil(to));
    for (let i = start; i < end; i++) {
      const heard = heardSample(a, i, fa);
      const other = heardSample(b, i, fb);
      const value = Math.fround(heard - other);
      if (value !== 0) nonzero = true;
      difference += value * value;
      reference += heard * heard;
    }
  }
  return { difference, reference, nonzero };
}

// "identical" only when every difference sample is exactly zero.
export function depthOf({ difference, reference, nonzero }: DifferenceEnergies): Depth {
  if (!nonzero) return { kind: "identical" };
  if (reference === 0) return { kind: "reference-silent" };
  // A difference far below A's level may square to zero in double precision
  // while a sample is still non-zero; it is then simply very deep.
  const ratio = difference / reference;
  return { kind: "level", db: ratio > 0 ? 10 * Math.log10(ratio) : -Infinity };
}

// The same from per-block energies (blocks from..to), as the page worker's
// pass over A's and B's pages leaves them.
export function depthOfBlocks(
  blocks: { difference: Float64Array; reference: Float64Array; nonzero: Uint8Array; filled: number },
  from: number,
  to: number,
): Depth {
  let difference = 0;
  let reference = 0;
  let nonzero = false;
  for (let i = Math.max(0, from); i < Math.min(to, blocks.filled); i++) {
    difference += blocks.difference[i];
    reference += blocks.reference[i];
    if (blocks.nonzero[i]) nonzero = true;
  }
  return depthOf({ difference, reference, nonzero });
}
