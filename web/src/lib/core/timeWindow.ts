// The common time axis of every display: a window of seconds mapped onto
// the display's width, and how zoom, scroll and playback move it.
//   TimeWindow {start, end}              seconds shown across the full width
//   fitWindow(duration)                  -> the whole session, 0..duration
//   isFit(window, duration)              -> whether the window shows everything
//   timeToFraction(t, window)            -> 0 at the left edge, 1 at the right (not clamped)
//   fractionToTime(f, window)            -> the inverse
//   laneCover(laneDuration, window)      -> {from, to} fractions of the width a lane's picture covers
//   minSpan(widthPx, sampleRate)         -> the narrowest window (full zoom)
//   zoomAround(window, factor, anchor, duration, narrowest) -> zoomed by factor (< 1 zooms in), anchor fixed
//   scrollBy(window, seconds, duration)  -> shifted, kept inside 0..duration
//   followPlayhead(window, position, duration) -> the window turned to the page holding the playhead
//   rulerTicks(window, widthPx)          -> tick times with their labels, spaced for reading

import { clamp } from "./playhead";
import { formatTime } from "./timeFormat";

export interface TimeWindow {
  start: number;
  end: number;
}

// Full zoom shows one sample every four pixels, so the smallest drag that
// counts as a drag (four pixels) selects a single sample.
export const PIXELS_PER_SAMPLE_AT_FULL_ZOOM = 4;
export const ZOOM_STEP = 0.5;

export function fitWindow(duration: number): TimeWindow {
  return { start: 0, end: Math.max(0, duration) };
}

export function isFit(window: TimeWindow, duration: number): boolean {
  return window.start <= 0 && window.end >= duration;
}

export function timeToFraction(t: number, window: TimeWindow): number {
  const span = window.end - window.start;
  if (!(span > 0)) return 0;
  return (t - window.start) / span;
}

export function fractionToTime(f: number, window: TimeWindow): number {
  return window.start + f * (window.end - window.start);
}

export interface Cover {
  from: number;
  to: number;
}

// A lane shorter than the longest covers only its own share of the axis;
// the rest of its display stays empty.
export function laneCover(laneDuration: number, window: TimeWindow): Cover {
  return {
    from: clamp(timeToFraction(0, window), 0, 1),
    to: clamp(timeToFraction(laneDuration, window), 0, 1),
  };
}

export function minSpan(widthPx: number, sampleRate: number): number {
  if (!(sampleRate > 0) || !(widthPx > 0)) return 0;
  return widthPx / (sampleRate * PIXELS_PER_SAMPLE_AT_FULL_ZOOM);
}

// Keeps the span within narrowest..duration and the window inside the session.
function settle(start: number, span: number, duration: number, narrowest: number): TimeWindow {
  const width = clamp(span, Math.min(narrowest, duration), duration);
  const from = clamp(start, 0, Math.max(0, duration - width));
  return { start: from, end: from + width };
}

export function zoomAround(
  window: TimeWindow,
  factor: number,
  anchor: number,
  duration: number,
  narrowest: number,
): TimeWindow {
  const span = window.end - window.start;
  if (!(span > 0) || !(duration > 0)) return fitWindow(duration);
  const width = clamp(span * factor, Math.min(narrowest, duration), duration);
  const pinned = clamp(anchor, window.start, window.end);
  // The instant under the pointer stays under the pointer.
  const start = pinned - ((pinned - window.start) / span) * width;
  return settle(start, width, duration, narrowest);
}

export function scrollBy(window: TimeWindow, seconds: number, duration: number): TimeWindow {
  const span = window.end - window.start;
  return settle(window.start + seconds, span, duration, span);
}

// Page-wise following: the window only moves when the playhead leaves it,
// and then puts the playhead at its left edge, so the pictures are
// recomputed once per page rather than every frame.
export function followPlayhead(window: TimeWindow, position: number, duration: number): TimeWindow {
  if (position >= window.start && position < window.end) return window;
  if (isFit(window, duration)) return window;
  const span = window.end - window.start;
  return settle(position, span, duration, span);
}

export interface Tick {
  t: number;
  fraction: number;
  label: string;
}

const TICK_STEPS = [
  0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600,
  1200, 1800, 3600,
];
// A label of "0:00.000" needs about this much room to stay readable.
export const TICK_LABEL_PX = 90;

export function tickStep(window: TimeWindow, widthPx: number): number {
  const span = window.end - window.start;
  if (!(span > 0) || !(widthPx > 0)) return 0;
  const wanted = (span * TICK_LABEL_PX) / widthPx;
  return TICK_STEPS.find((step) => step >= wanted) ?? Math.ceil(wanted / 3600) * 3600;
}

// Labels are m:ss.mmm; the finest step is a millisecond so that no two
// neighbouring labels read alike, even at full zoom.
export function rulerTicks(window: TimeWindow, widthPx: number): Tick[] {
  const step = tickStep(window, widthPx);
  if (step === 0) return [];
  const ticks: Tick[] = [];
  const first = Math.ceil(window.start / step - 1e-9);
  for (let k = first; k * step <= window.end + 1e-12 && ticks.length < 1000; k++) {
    // Multiplying the integer index avoids drift from repeated addition.
    const t = Math.round(k * step * 1e7) / 1e7;
    ticks.push({ t, fraction: timeToFraction(t, window), label: formatTime(t) });
  }
  return ticks;
}
