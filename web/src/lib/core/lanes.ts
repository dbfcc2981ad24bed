// Lane labels and the facts that hang on a label alone.
//   LaneLabel, LANE_ORDER ("A", "B", "SRC")   the decoded lanes
//   PlayLabel                  -> what can be live: a lane, X of an ABX trial, or the difference Δ
//   laneColour(label)          -> display colour; unknown labels take SRC's
//   toggleSwitchTarget(live)   -> the lane `toggleSwitch` makes live
//   liveCandidate(live)        -> the candidate a pin on the live lane names (null for SRC)
//   Candidate                  -> what an observation is pinned on

export type LaneLabel = "A" | "B" | "SRC";
// X plays the A or B buffer without saying which; Δ plays A minus B.
export type PlayLabel = LaneLabel | "X" | "Δ";

// Where a lane sits on A's time line: its sample for timeline frame t is
// its sample at t + frames (negative: silence put before it), times polarity.
export interface LaneShift {
  frames: number;
  polarity: 1 | -1;
}
export type Candidate = "A" | "B" | "both" | null;

export const LANE_ORDER: readonly LaneLabel[] = ["A", "B", "SRC"];

// X's colour is neither A's nor B's, so that nothing shows which one it is.
const LANE_COLOURS: Record<string, string> = { A: "#4ea1ff", B: "#ff8f4e", SRC: "#9b8fff", X: "#d8d8d8", "Δ": "#5ce0b8" };

export function laneColour(label: string): string {
  return LANE_COLOURS[label] ?? LANE_COLOURS.SRC;
}

// SRC, X and Δ are not candidates, so x always leads back to A from them.
export function toggleSwitchTarget(live: PlayLabel): LaneLabel {
  return live === "A" ? "B" : "A";
}

export function liveCandidate(live: PlayLabel): "A" | "B" | null {
  return live === "A" || live === "B" ? live : null;
}
