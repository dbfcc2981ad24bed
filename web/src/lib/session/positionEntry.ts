// The position readout's two forms and the positions a listener may type.
//   PositionUnit                         "time" or "samples"
//   formatPosition(seconds, unit, rate)  -> "1:02.500" or "60000" (samples at the session rate)
//   parsePosition(text, unit, rate)      -> seconds, or null for text that is no position

import { formatTime } from "../core/timeFormat";

export type PositionUnit = "time" | "samples";

export function formatPosition(seconds: number, unit: PositionUnit, rate: number): string {
  if (unit === "time") return formatTime(seconds);
  return String(Math.max(0, Math.round(seconds * rate)));
}

// "m:ss.mmm" (minutes optional, "h:mm:ss" too) is always a time; a bare
// number is seconds in the time form and a sample number in the samples
// form, where only whole numbers are samples. Spaces, commas and a
// trailing "s" (seconds) or "smp" (samples) are allowed.
export function parsePosition(text: string, unit: PositionUnit, rate: number): number | null {
  const cleaned = text.trim().replace(/[\s,_]/g, "").toLowerCase();
  if (cleaned === "") return null;
  const samples = cleaned.match(/^(\d+)smp$/) ?? (unit === "samples" && !cleaned.endsWith("s") ? cleaned.match(/^(\d+)$/) : null);
  if (samples) return rate > 0 ? Number(samples[1]) / rate : null;
  const clock = cleaned.replace(/s$/, "").match(/^(?:(\d+):)?(?:(\d+):)?(\d+(?:\.\d*)?|\.\d+)$/);
  if (!clock) return null;
  const parts = [clock[1], clock[2]].filter((part) => part !== undefined).map(Number);
  const seconds = Number(clock[3]);
  if (parts.length > 0 && seconds >= 60) return null;
  if (parts.length === 2 && parts[1] >= 60) return null;
  const total = parts.reduce((sum, part) => sum * 60 + part, 0) * 60 + seconds;
  return Number.isFinite(total) ? total : null;
}
