// How a switch between two labels crossfades.
//   fadeShape(facts, from, to) -> "gain" or "power"
// `facts` is what the page knows of the lanes' alignment at the switch:
// whether the session is blind, the session's pairs, and whether
// compensation is on.

import type { PlayLabel } from "../core/lanes";
import type { FadeShape } from "../engine/mixer";
import { isClear, type AlignmentPair } from "./alignment";

export interface FadeFacts {
  blind: boolean;
  pairs: readonly AlignmentPair[];
  compensated: boolean;
}

const compared = (lane: PlayLabel) => lane === "A" || lane === "B" || lane === "X";

// Equal gain keeps the level of a pair that is the same signal (a clear
// estimate, correlated positively once compensation has put it in time and
// polarity); anything else fades at equal power.
// A blind session knows no correlation; its A and B (and so X) are the
// compared versions of one recording, compensated, so they fade at equal
// gain whichever file is behind which label.
export function fadeShape({ blind, pairs, compensated }: FadeFacts, from: PlayLabel, to: PlayLabel): FadeShape {
  if (blind) return compared(from) && compared(to) ? "gain" : "power";
  // A switch into or out of X fades as A and B would, whichever X is: a
  // shape that followed the draw would be a cue.
  if (from === "X" || to === "X") {
    if (!compared(from) || !compared(to)) return "power";
    from = "A";
    to = "B";
  }
  const lanes = new Set<PlayLabel>([from, to]);
  const pair = pairs.find((candidate) => lanes.has(candidate.lane as PlayLabel) && lanes.has(candidate.reference as PlayLabel));
  if (!pair || !isClear(pair) || !(pair.correlation > 0)) return "power";
  const inTime = compensated || (pair.lag_samples === 0 && pair.polarity === 1);
  return inTime ? "gain" : "power";
}
