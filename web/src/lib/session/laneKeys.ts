// Keys that pick what is heard beyond the base map: A, B and X of an ABX run,
// the answers, and the difference lane.
//   laneKeyAction(event, context) -> the action, or null when the key is not one of these
// The caller has already ruled out typing. Letters work in either case; the
// answers are digits, so Caps Lock can never turn a switch into an answer.
// A held key's repeats are ignored: a repeated "1" must not answer the next
// trial.

import type { KeyEventLike } from "./keymap";

export type LaneKeyActionName = "playA" | "playB" | "playX" | "answerA" | "answerB" | "selectDifference";

export interface LaneKeyContext {
  abxPanelOpen: boolean;
  abxRunning: boolean;
  differenceAvailable: boolean;
}

export function laneKeyAction(event: KeyEventLike & { repeat?: boolean }, context: LaneKeyContext): LaneKeyActionName | null {
  if (event.ctrlKey || event.metaKey || event.altKey || event.repeat) return null;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (context.abxPanelOpen) {
    if (key === "a") return "playA";
    if (key === "b") return "playB";
    if (key === "c" && context.abxRunning) return "playX";
    if (key === "1" && context.abxRunning) return "answerA";
    if (key === "2" && context.abxRunning) return "answerB";
  }
  if (key === "d" && context.differenceAvailable) return "selectDifference";
  return null;
}
