// How a switch between two labels crossfades.
//   fadeShape(facts, from, to) -> "gain" or "power"
//   readPairFade(member)       -> a blind session's A–B fade from its document
// `facts` is what the page knows of the lanes' alignment at the switch:
// whether the session is blind, the session's pairs, whether compensation
// is on, and the A–B fade the program chose for a blind session.

import type { PlayLabel } from "../core/lanes";
import type { FadeShape } from "../engine/mixer";
import { isClear, type AlignmentPair } from "./alignment";

export interface FadeFacts {
  blind: boolean;
  pairs: readonly AlignmentPair[];
  compensated: boolean;
  // Used in a blind session only, whose document carries no pairs: how A
  // and B fade, and how either fades with the source.
  pairFade: FadeShape;
  sourceFade: FadeShape;
}

// The blind document's "pair_fade" or "source_fade"; anything but "equal-gain" fades at
// equal power, which never adds level to a pair that is not the same signal.
export function readPairFade(member: unknown): FadeShape {
  return member === "equal-gain" ? "gain" : "power";
}

const compared = (lane: PlayLabel) => lane === "A" || lane === "B" || lane === "X";

// Equal gain keeps the level of a pair that is the same signal (a clear
// estimate, correlated positively once compensation has put it in time and
// polarity); anything else fades at equal power.
// A blind session's A and B (and so X) fade as the program judged their
// pair, which it plays compensated; a switch with the source fades as the
// program judged both candidates against it. Each shape is the same
// whichever file is behind which label.
export function fadeShape({ blind, pairs, compensated, pairFade, sourceFade }: FadeFacts, from: PlayLabel, to: PlayLabel): FadeShape {
  if (blind) {
    if (compared(from) && compared(to)) return pairFade;
    const withSource = (from === "SRC" && compared(to)) || (to === "SRC" && compared(from));
    return withSource ? sourceFade : "power";
  }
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
