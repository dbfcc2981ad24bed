// Arithmetic of the lane displays: pointer gestures, overlays, pin glyphs and bars.
//   VIEWS                                     the four view ids and labels, in display order
//   pointerFraction(x, boxLeft, boxWidth)      -> 0..1 (0 for a box of zero width)
//   gestureOutcome(startX, endX, startTime, endTime)
//                                             -> {kind: "seek", t} or {kind: "region", a, b}
//   timeFraction(t, duration)                 -> where a playhead or pin sits on the whole session, 0..1
//   axisFraction(t, window, duration)         -> where it sits in the shown window, or null when outside
//   regionOverlay(drag, region, window, looping) -> {left, width, looping} fractions, or null
//   caretGlyph(candidate), pinPlacement(candidate)
//   waveformBar(min, max, height), loudnessBar(value, height) -> {top, height} in pixels

import { clamp, type Region } from "../core/playhead";
import { timeToFraction, type TimeWindow } from "../core/timeWindow";

// "spectrum" shows the average spectrum beneath the stage; the displays
// then draw the waveform, so the time window stays in sight.
export type ViewId = "waveform" | "loudness" | "spectral" | "spectrum";

export const VIEWS: readonly { id: ViewId; label: string }[] = [
  { id: "waveform", label: "Waveform" },
  { id: "loudness", label: "Loudness" },
  { id: "spectral", label: "Spectral" },
  { id: "spectrum", label: "Spectrum" },
];

// A pointer that travels less than this between down and up was meant as a click.
export const CLICK_SLOP_PX = 4;

export function pointerFraction(x: number, boxLeft: number, boxWidth: number): number {
  if (!(boxWidth > 0)) return 0;
  return clamp((x - boxLeft) / boxWidth, 0, 1);
}

export type Gesture = { kind: "seek"; t: number } | { kind: "region"; a: number; b: number };

export function gestureOutcome(startX: number, endX: number, startTime: number, endTime: number): Gesture {
  if (Math.abs(endX - startX) < CLICK_SLOP_PX) return { kind: "seek", t: endTime };
  return { kind: "region", a: startTime, b: endTime };
}

export function timeFraction(t: number, duration: number): number {
  if (!(duration > 0)) return 0;
  return clamp(t, 0, duration) / duration;
}

export function axisFraction(t: number, window: TimeWindow, duration: number): number | null {
  if (!(duration > 0)) return null;
  const fraction = timeToFraction(clamp(t, 0, duration), window);
  return fraction >= 0 && fraction <= 1 ? fraction : null;
}

export interface Drag {
  from: number;
  to: number;
}

export interface RegionBox {
  left: number;
  width: number;
  looping: boolean;
}

// A drag in progress shows the selection being made, never the looping style;
// otherwise the engine's region, cut to the shown window.
export function regionOverlay(
  drag: Drag | null,
  region: Region | null,
  window: TimeWindow,
  looping: boolean,
): RegionBox | null {
  let start: number;
  let end: number;
  if (drag !== null) {
    start = clamp(Math.min(drag.from, drag.to), 0, 1);
    end = clamp(Math.max(drag.from, drag.to), 0, 1);
  } else {
    if (region === null || !(window.end > window.start) || !(region.end > region.start)) return null;
    start = clamp(timeToFraction(region.start, window), 0, 1);
    end = clamp(timeToFraction(region.end, window), 0, 1);
  }
  if (!(end > start)) return null;
  return { left: start, width: end - start, looping: drag === null && looping };
}

export function caretGlyph(candidate: string | null | undefined): string {
  if (candidate === "A") return "▼";
  if (candidate === "B") return "▲";
  return "◆";
}

export type PinPlacement = "top" | "bottom" | "middle";

export function pinPlacement(candidate: string | null | undefined): PinPlacement {
  if (candidate === "A") return "top";
  if (candidate === "B") return "bottom";
  return "middle";
}

export interface Bar {
  top: number;
  height: number;
}

export function waveformBar(min: number, max: number, height: number): Bar {
  const centre = height / 2;
  const top = centre - max * centre;
  return { top, height: Math.max(1, centre - min * centre - top) };
}

export function loudnessBar(value: number, height: number): Bar {
  const centre = height / 2;
  return { top: centre - value * centre, height: Math.max(1, 2 * value * centre) };
}
