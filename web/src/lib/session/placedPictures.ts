// The lanes' pictures as the lanes now play.
//   placedPictures(pictures, shifts) -> each lane's picture moved by its shift and drawn in its polarity
// A lane with no shift, or one that neither moves nor flips, keeps its
// picture object as it is.

import { LANE_ORDER, type LaneLabel, type LaneShift } from "../core/lanes";
import type { LanePicture } from "../views/lanePicture";

export function placedPictures(
  pictures: Readonly<Partial<Record<LaneLabel, LanePicture>>>,
  shifts: Readonly<Record<string, LaneShift>>,
): Partial<Record<LaneLabel, LanePicture>> {
  const out: Partial<Record<LaneLabel, LanePicture>> = {};
  for (const label of LANE_ORDER) {
    const picture = pictures[label];
    if (!picture) continue;
    const shift = shifts[label];
    out[label] = !shift || (shift.frames === 0 && shift.polarity === 1) ? picture : { ...picture, offset: shift.frames / picture.sampleRate, polarity: shift.polarity };
  }
  return out;
}
