// The arithmetic of the spectrum comparison plot: which stretch it averages,
// its two vertical scales, and the readout of how B differs from A.
//   spectrumStretch(window, region)   -> the loop region when there is one, else the visible window
//   laneStretch(stretch, offset, duration, rate) -> the lane's own frames under it, clipped to the lane
//   levelScale(curves)                -> {top, bottom} dBFS, 10 dB steps, 90 dB tall
//   differenceScale(difference)       -> the ± limit of the B − A axis in dB, 6 dB steps
//   medianDifference(difference)      -> the median of B − A over the bands where both have a level, or null
//   formatDifference(median)          -> "B − A: median −6.0 dB", or "" without a reading

import type { Region } from "../core/playhead";
import type { TimeWindow } from "../core/timeWindow";

export interface Stretch {
  start: number;
  end: number;
  over: "window" | "region";
}

export function spectrumStretch(window: TimeWindow, region: Region | null): Stretch {
  if (region && region.end > region.start) return { start: region.start, end: region.end, over: "region" };
  return { start: window.start, end: window.end, over: "window" };
}

export function laneStretch(stretch: Stretch, offset: number, duration: number, rate: number): { from: number; to: number } {
  const from = Math.round(Math.min(duration, Math.max(0, stretch.start + offset)) * rate);
  const to = Math.round(Math.min(duration, Math.max(0, stretch.end + offset)) * rate);
  return { from, to: Math.max(from, to) };
}

const LEVEL_SPAN = 90;

export function levelScale(curves: Float32Array[]): { top: number; bottom: number } {
  let loudest = -Infinity;
  for (const curve of curves) for (const value of curve) if (value > loudest) loudest = value;
  const top = Number.isFinite(loudest) ? Math.min(10, Math.ceil((loudest + 3) / 10) * 10) : 0;
  return { top, bottom: top - LEVEL_SPAN };
}

export function differenceScale(difference: Float32Array): number {
  let widest = 0;
  for (const value of difference) if (Number.isFinite(value)) widest = Math.max(widest, Math.abs(value));
  return Math.min(48, Math.max(6, Math.ceil(widest / 6) * 6));
}

export function medianDifference(difference: Float32Array): number | null {
  const values = Array.from(difference).filter(Number.isFinite).sort((x, y) => x - y);
  if (values.length === 0) return null;
  const middle = values.length >> 1;
  return values.length % 2 === 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

export function formatDifference(median: number | null): string {
  if (median === null) return "";
  const rounded = Math.round(median * 10) / 10;
  const sign = rounded < 0 ? "\u2212" : rounded > 0 ? "+" : "";
  return `B \u2212 A: median ${sign}${Math.abs(rounded).toFixed(1)} dB`;
}
