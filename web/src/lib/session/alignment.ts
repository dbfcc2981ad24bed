// Lane alignment as the server estimated it, the compensation that puts every
// lane on A's time line, and how the difference's depth reads.
//   readAlignment(member)                 -> the session's pairs, malformed entries dropped
//   alignmentNotices(pairs, compensated, names) -> one line per pair that is off in time or polarity
//   readLaneShifts(member)                -> a blind session's compensation, as the server computed it
//   compensationShifts(pairs, rates, contextRate) -> per lane: frames to skip and polarity, relative to A
//   needsCompensation(shifts)             -> whether any lane moves or flips
//   formatDepth(depth)                    -> "−38.2 dB below A" or "identical (bit-exact)"
// A positive lag means the lane's content occurs later than the reference's.

import type { Depth } from "../dsp/difference";
import type { LaneShift } from "../core/lanes";

export interface ClearPair {
  lane: string;
  reference: string;
  lag_samples: number;
  lag_ms: number;
  polarity: 1 | -1;
  correlation: number;
}

export interface UnclearPair {
  lane: string;
  reference: string;
  unclear: string;
}

export type AlignmentPair = ClearPair | UnclearPair;

export function isClear(pair: AlignmentPair): pair is ClearPair {
  return !("unclear" in pair);
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// The page trusts the document's shape no further than it has to: an entry
// that is not one of the two forms is left out rather than breaking the page.
export function readAlignment(member: unknown): AlignmentPair[] {
  if (!Array.isArray(member)) return [];
  const pairs: AlignmentPair[] = [];
  for (const entry of member) {
    if (typeof entry !== "object" || entry === null) continue;
    const { lane, reference } = entry as Record<string, unknown>;
    if (typeof lane !== "string" || typeof reference !== "string") continue;
    const record = entry as Record<string, unknown>;
    if (typeof record.unclear === "string") {
      pairs.push({ lane, reference, unclear: record.unclear });
      continue;
    }
    const { lag_samples, lag_ms, polarity, correlation } = record;
    if (!finite(lag_samples) || !Number.isInteger(lag_samples) || !finite(lag_ms)) continue;
    if (polarity !== 1 && polarity !== -1) continue;
    pairs.push({ lane, reference, lag_samples, lag_ms, polarity, correlation: finite(correlation) ? correlation : 0 });
  }
  return pairs;
}

export function groupDigits(value: number): string {
  return String(Math.trunc(value)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

export function isOff(pair: AlignmentPair): pair is ClearPair {
  return isClear(pair) && (pair.lag_samples !== 0 || pair.polarity === -1);
}

// `names` gives a lane's file name after a blind session's reveal: "B (mix-v2.flac)".
export function pairText(pair: ClearPair, names: Readonly<Record<string, string>> = {}): string {
  const count = Math.abs(pair.lag_samples);
  const lane = names[pair.lane] ? `${pair.lane} (${names[pair.lane]})` : pair.lane;
  const reference = names[pair.reference] ? `${pair.reference} (${names[pair.reference]})` : pair.reference;
  const when =
    pair.lag_samples === 0
      ? `${lane} is in time with ${reference}`
      : `${lane} is ${groupDigits(count)} sample${count === 1 ? "" : "s"} (${Math.abs(pair.lag_ms).toFixed(1)} ms) ` +
        `${pair.lag_samples > 0 ? "later" : "earlier"} than ${reference}`;
  return pair.polarity === -1 ? `${when}, polarity inverted` : when;
}

export interface AlignmentNotice {
  key: string;
  text: string;
}

// `compensated` names the lanes whose offset the compensation applies to
// this pair (both ends placed on A's time line by it).
export function alignmentNotices(
  pairs: readonly AlignmentPair[],
  compensated: ReadonlySet<string> | null,
  names: Readonly<Record<string, string>> = {},
): AlignmentNotice[] {
  return pairs.filter(isOff).map((pair) => {
    const applied = compensated !== null && compensated.has(`${pair.lane}/${pair.reference}`);
    const text = pairText(pair, names);
    return { key: `${pair.lane}/${pair.reference}`, text: applied ? `${text} (compensated)` : text };
  });
}

// Before a blind session's reveal the notice says only that the lanes are
// compensated: a lag's size, direction or a polarity would tell a listener
// who knows which file carries a codec's delay which label it is.
export const BLIND_NOTICE: AlignmentNotice = {
  key: "blind",
  text: "Offsets and polarity are compensated; details at the reveal.",
};

// The blind session document's "lane_shifts": per label the frames to skip
// and the sign, already on A's time line. A malformed entry leaves its lane
// as it is.
export function readLaneShifts(member: unknown): Compensation {
  const shifts: Record<string, LaneShift> = { A: { frames: 0, polarity: 1 } };
  if (typeof member === "object" && member !== null) {
    for (const [label, entry] of Object.entries(member as Record<string, unknown>)) {
      if (typeof entry !== "object" || entry === null) continue;
      const { skip_frames: frames, sign } = entry as Record<string, unknown>;
      if (!Number.isInteger(frames) || (sign !== 1 && sign !== -1)) continue;
      shifts[label] = { frames: frames as number, polarity: sign };
    }
  }
  return { shifts, pairs: new Set() };
}

export interface Compensation {
  shifts: Record<string, LaneShift>;
  // The pairs ("lane/reference") the shifts honour.
  pairs: Set<string>;
}

// Every lane is placed on A's time line by walking the clear pairs outwards
// from A, those nearest A first; a pair that would place a lane a second time
// is left as it is. Lags are counted at the files' rate and converted to the
// context's, where the browser decoded them (from the milliseconds when the
// files' rate is not known, as in a blind session); a lane reached by no
// clear pair stays where it is. When the rates differ a lag is rounded to
// whole frames.
export function compensationShifts(
  pairs: readonly AlignmentPair[],
  fileRates: Readonly<Record<string, number | undefined>>,
  contextRate: number,
): Compensation {
  const shifts: Record<string, LaneShift> = { A: { frames: 0, polarity: 1 } };
  const used = new Set<string>();
  const clear = pairs.filter(isClear);
  const queue = ["A"];
  while (queue.length > 0) {
    const placed = queue.shift()!;
    for (const pair of clear) {
      const forward = pair.reference === placed && !(pair.lane in shifts);
      const backward = pair.lane === placed && !(pair.reference in shifts);
      if (!forward && !backward) continue;
      const rate = fileRates[pair.lane] ?? fileRates[pair.reference];
      const frames = Math.round(rate ? (pair.lag_samples * contextRate) / rate : (pair.lag_ms * contextRate) / 1000);
      const base = shifts[placed];
      const other = forward ? pair.lane : pair.reference;
      shifts[other] = {
        frames: forward ? base.frames + frames : base.frames - frames,
        polarity: (base.polarity * pair.polarity) as 1 | -1,
      };
      used.add(`${pair.lane}/${pair.reference}`);
      queue.push(other);
    }
  }
  return { shifts, pairs: used };
}

export function needsCompensation(compensation: Compensation): boolean {
  return Object.values(compensation.shifts).some((shift) => shift.frames !== 0 || shift.polarity === -1);
}

const MINUS = "\u2212";

export function formatDepth(depth: Depth): string {
  if (depth.kind === "identical") return "identical (bit-exact)";
  if (depth.kind === "reference-silent") return "A is silent here";
  if (depth.db === -Infinity) return `more than 300 dB below A`;
  const shown = Math.abs(depth.db).toFixed(1);
  if (shown === "0.0") return "0.0 dB, as loud as A";
  return depth.db < 0 ? `${MINUS}${shown} dB below A` : `+${shown} dB above A`;
}
