// Lane labels and the facts that hang on a label alone.
//   LaneLabel, LANE_ORDER ("A", "B", "SRC")
//   laneColour(label)          -> display colour; unknown labels take SRC's
//   toggleSwitchTarget(live)   -> the lane `toggleSwitch` makes live
//   liveCandidate(live)        -> the candidate a pin on the live lane names (null for SRC)
//   Candidate                  -> what an observation is pinned on

export type LaneLabel = "A" | "B" | "SRC";
export type Candidate = "A" | "B" | "both" | null;

export const LANE_ORDER: readonly LaneLabel[] = ["A", "B", "SRC"];

const LANE_COLOURS: Record<string, string> = { A: "#4ea1ff", B: "#ff8f4e", SRC: "#9b8fff" };

export function laneColour(label: string): string {
  return LANE_COLOURS[label] ?? LANE_COLOURS.SRC;
}

// SRC is a reference, not a candidate, so x always leads back to A from it.
export function toggleSwitchTarget(live: LaneLabel): LaneLabel {
  return live === "A" ? "B" : "A";
}

export function liveCandidate(live: LaneLabel): "A" | "B" | null {
  return live === "SRC" ? null : live;
}
