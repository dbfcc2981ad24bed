// The self-check's comparisons, on plain sample arrays.
//   crossCorrelate(render, reference, from, count, maxLag?) -> {bestLag, peakRatio, zeroVal, bestVal}
//     value(j) = sum over r < count of render[from + r] * reference[from + r + j], j = -maxLag..maxLag;
//     the lowest lag wins a tie
//   identityEntry(ch, rendered, pre, post, switchSample, fadeSamples) -> IdentityEntry
//     pre/post: the two lanes mixed before and after the switch, each {first, firstGain, src, srcGain}

export interface CorrelationReport {
  bestLag: number;
  peakRatio: number;
  zeroVal: number;
  bestVal: number;
}

export const CORRELATION_MAX_LAG = 256;

function at(samples: Float32Array, index: number): number {
  return index >= 0 && index < samples.length ? samples[index] : 0;
}

export function crossCorrelate(
  render: Float32Array,
  reference: Float32Array,
  from: number,
  count: number,
  maxLag: number = CORRELATION_MAX_LAG,
): CorrelationReport {
  let best = -Infinity;
  let second = -Infinity;
  let bestLag = -maxLag;
  let zeroVal = 0;
  for (let lag = -maxLag; lag <= maxLag; lag++) {
    let value = 0;
    for (let r = 0; r < count; r++) value += at(render, from + r) * at(reference, from + r + lag);
    if (lag === 0) zeroVal = value;
    if (value > best) {
      second = best;
      best = value;
      bestLag = lag;
    } else if (value > second) {
      second = value;
    }
  }
  return { bestLag, peakRatio: best / Math.max(second, 1e-12), zeroVal, bestVal: best };
}

export interface IdentityEntry {
  ch: number;
  preMismatch: number;
  postMismatch: number;
  firstPre: number;
  firstPost: number;
  maxDiff: number;
}

export interface LaneMix {
  lane: Float32Array;
  gain: number;
  src: Float32Array;
  srcGain: number;
}

// Gains are powers of two, so each product is exact and the browser's single
// precision sum is the one rounding of the exact value.
function expected(mix: LaneMix, frame: number): number {
  return Math.fround(at(mix.lane, frame) * mix.gain + at(mix.src, frame) * mix.srcGain);
}

export function identityEntry(
  ch: number,
  rendered: Float32Array,
  pre: LaneMix,
  post: LaneMix,
  switchSample: number,
  fadeSamples: number,
): IdentityEntry {
  const entry: IdentityEntry = { ch, preMismatch: 0, postMismatch: 0, firstPre: -1, firstPost: -1, maxDiff: 0 };
  for (let frame = 0; frame < switchSample && frame < rendered.length; frame++) {
    const diff = Math.abs(rendered[frame] - expected(pre, frame));
    if (diff === 0) continue;
    if (entry.firstPre < 0) entry.firstPre = frame;
    entry.preMismatch++;
    entry.maxDiff = Math.max(entry.maxDiff, diff);
  }
  for (let frame = switchSample + fadeSamples; frame < rendered.length; frame++) {
    const diff = Math.abs(rendered[frame] - expected(post, frame));
    if (diff === 0) continue;
    if (entry.firstPost < 0) entry.firstPost = frame;
    entry.postMismatch++;
    entry.maxDiff = Math.max(entry.maxDiff, diff);
  }
  return entry;
}
