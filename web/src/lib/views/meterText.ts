// How the meters write their numbers.
//   decibelText(linear)        -> "−0.3", "+0.2", "−∞" (one decimal, a true minus sign)
//   lufsText(value)            -> "−14.2", or "—" with no reading
//   outputText(rate, device, converted) -> the output line: rates and the lanes converted to the output's

import { toDb } from "../dsp/meters";
import { rateText } from "../core/pcmFormat";

const MINUS = "\u2212";

function signed(value: number, plus: boolean): string {
  const shown = value.toFixed(1);
  if (shown.startsWith("-")) return shown === "-0.0" ? "0.0" : `${MINUS}${shown.slice(1)}`;
  return plus && shown !== "0.0" ? `+${shown}` : shown;
}

// A true peak can read above full scale; a "+" says so.
export function decibelText(linear: number): string {
  const db = toDb(linear);
  return db === -Infinity ? `${MINUS}\u221e` : signed(db, true);
}

export function lufsText(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "—";
  return signed(value, false);
}

// "Output 44.1 kHz, device 48 kHz, rate-converted: B 48 kHz → 44.1 kHz",
// or "…, no lane rate-converted"; an unknown device rate reads "unknown".
export function outputText(rate: number, device: number, converted: readonly string[]): string {
  const lanes = converted.length > 0 ? `rate-converted: ${converted.join(", ")}` : "no lane rate-converted";
  return `Output ${rateText(rate)}, device ${device > 0 ? rateText(device) : "unknown"}, ${lanes}`;
}
