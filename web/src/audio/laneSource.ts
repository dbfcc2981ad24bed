// The session's lanes as the playback wiring takes them, and the numbers
// the page worker and the worklet know them by.
//   labelsByLane(lanes) -> lane number → label, for the session's lanes only

import type { LaneLabel } from "../lib/core/lanes";
import { LANE_IDS, type DocumentLane } from "./earlyStart";

export interface LaneSource extends DocumentLane {
  // Whether the page measures the lane's integrated loudness (the program
  // has not given it).
  measureLoudness: boolean;
  // The linear gain its pictures are drawn at (1 when absent):
  // a blind session draws each lane at its loudness gain, as heard.
  pictureGain?: number;
}

export function labelsByLane(lanes: readonly LaneSource[]): Map<number, LaneLabel> {
  return new Map(lanes.map(({ label }) => [LANE_IDS[label], label]));
}
