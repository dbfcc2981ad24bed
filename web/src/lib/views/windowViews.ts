// Pictures of one lane for a zoomed time window, recomputed from the decoded
// samples at the display's own pixel resolution.
//   windowColumns(channel, sampleRate, window, columns) -> {min, max, rms, filled}
//     column i covers the window's i-th slice of time; `filled` counts the
//     leading columns that lie inside the lane (the rest stay empty)

import { rangeStats } from "./laneViews";
import type { TimeWindow } from "../core/timeWindow";

export interface WindowColumns {
  min: Float32Array;
  max: Float32Array;
  rms: Float32Array;
  filled: number;
}

export function windowColumns(channel: Float32Array, sampleRate: number, window: TimeWindow, columns: number): WindowColumns {
  const n = Math.max(0, Math.floor(columns));
  const min = new Float32Array(n);
  const max = new Float32Array(n);
  const rms = new Float32Array(n);
  const length = channel.length;
  const span = window.end - window.start;
  let filled = 0;
  for (let i = 0; i < n; i++) {
    const from = Math.floor((window.start + (span * i) / n) * sampleRate);
    if (from >= length || from < 0) break;
    const to = Math.min(length, Math.max(from + 1, Math.floor((window.start + (span * (i + 1)) / n) * sampleRate)));
    const stats = rangeStats(channel, from, to);
    let { lo, hi } = stats;
    // When a column holds less than a sample, reaching to the next sample
    // draws one continuous line instead of isolated dots.
    if (to < length && to - from === 1) {
      const next = channel[to];
      if (next < lo) lo = next;
      if (next > hi) hi = next;
    }
    min[i] = lo;
    max[i] = hi;
    rms[i] = Math.sqrt(stats.squares / (to - from));
    filled = i + 1;
  }
  return { min, max, rms, filled };
}
