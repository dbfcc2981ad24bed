// How the meters write their numbers.
//   decibelText(linear)        -> "−0.3", "+0.2" (one decimal, a true minus sign), "—" below PEAK_FLOOR
//   lufsText(value)            -> "−14.2", or "—" with no reading or below LOUDNESS_FLOOR
//   outputText(rate, device, converted) -> the output line: rates and the lanes converted to the output's

import { ABSOLUTE_GATE, toDb } from "../dsp/meters";
import { rateText } from "../core/pcmFormat";

const MINUS = "\u2212";
const NO_FIGURE = "—";

// Below these a meter shows no figure: a stopped meter's loudness decays
// through values like −660 LUFS that say nothing but "silent".
// Loudness, LUFS: BS.1770's absolute gate, below which no block counts.
export const LOUDNESS_FLOOR = ABSOLUTE_GATE;
// Peaks, dBFS and dBTP: under the smallest step of 24-bit audio (2^-23,
// −138.5 dBFS) with room for a loudness gain; digital silence reads "—".
export const PEAK_FLOOR = -150;

function signed(value: number, plus: boolean): string {
  const shown = value.toFixed(1);
  if (shown.startsWith("-")) return shown === "-0.0" ? "0.0" : `${MINUS}${shown.slice(1)}`;
  return plus && shown !== "0.0" ? `+${shown}` : shown;
}

// Every meter figure passes here: nothing that is not a number, nor below
// its floor, is printed.
function figure(value: number | null | undefined, floor: number, plus: boolean): string {
  if (value === null || value === undefined || !Number.isFinite(value) || value < floor) return NO_FIGURE;
  return signed(value, plus);
}

// A true peak can read above full scale; a "+" says so.
export function decibelText(linear: number): string {
  return figure(toDb(linear), PEAK_FLOOR, true);
}

export function lufsText(value: number | null | undefined): string {
  return figure(value, LOUDNESS_FLOOR, false);
}

// "Output 44.1 kHz, device 48 kHz, rate-converted: B 48 kHz → 44.1 kHz",
// or "…, no lane rate-converted"; an unknown device rate reads "unknown".
export function outputText(rate: number, device: number, converted: readonly string[]): string {
  const lanes = converted.length > 0 ? `rate-converted: ${converted.join(", ")}` : "no lane rate-converted";
  return `Output ${rateText(rate)}, device ${device > 0 ? rateText(device) : "unknown"}, ${lanes}`;
}
