// Per-lane pictures, computed once from a decoded lane's first channel.
//   computeLaneViews(channel) -> LaneViews {peaks: {min, max}, loudness}
//   rangeStats(channel, start, end) -> {lo, hi, squares} over samples start..end
// All result arrays are single precision.

export const VIEW_COLUMNS = 1000;

export interface LaneViews {
  peaks: { min: Float32Array; max: Float32Array };
  loudness: Float32Array;
}

export function computeLaneViews(channel: Float32Array): LaneViews {
  return columnsOf(channel);
}

// Column i covers [start, end); a channel shorter than the column count still
// gives every column one sample, so neighbours repeat samples.
function columnRange(i: number, length: number): [number, number] {
  const width = length / VIEW_COLUMNS;
  const start = Math.floor(i * width);
  const end = Math.min(length, Math.max(start + 1, Math.floor((i + 1) * width)));
  return [start, end];
}

// Lowest and highest sample and the sum of squares over [start, end); an
// empty range past the lane's end reads as silence.
export function rangeStats(channel: Float32Array, start: number, end: number): { lo: number; hi: number; squares: number } {
  let lo = start < channel.length ? channel[start] : 0;
  let hi = lo;
  let squares = 0;
  for (let j = start; j < end; j++) {
    const v = channel[j];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    squares += v * v;
  }
  return { lo, hi, squares };
}

function columnsOf(channel: Float32Array): { peaks: LaneViews["peaks"]; loudness: Float32Array } {
  const min = new Float32Array(VIEW_COLUMNS);
  const max = new Float32Array(VIEW_COLUMNS);
  const loudness = new Float32Array(VIEW_COLUMNS);
  const length = channel.length;
  for (let i = 0; i < VIEW_COLUMNS; i++) {
    const [start, end] = columnRange(i, length);
    const { lo, hi, squares } = rangeStats(channel, start, end);
    min[i] = lo;
    max[i] = hi;
    loudness[i] = end > start ? Math.sqrt(squares / (end - start)) : 0;
  }
  return { peaks: { min, max }, loudness };
}
