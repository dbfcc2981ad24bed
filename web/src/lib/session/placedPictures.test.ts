import { describe, expect, it } from "vitest";
import { placedPictures } from "./placedPictures";
import type { LaneLabel, LaneShift } from "../core/lanes";
import type { LanePicture } from "../views/lanePicture";

const views = { peaks: { min: new Float32Array(1), max: new Float32Array(1) }, loudness: new Float32Array(1) };
const picture = (sampleRate: number): LanePicture => ({ views, sampleRate, duration: 10, offset: 0, polarity: 1, source: null });
const a = picture(48000);
const b = picture(48000);
const source = picture(44100);

describe("placedPictures", () => {
  it.each<[string, Partial<Record<LaneLabel, LanePicture>>, Record<string, LaneShift>, Partial<Record<LaneLabel, Partial<LanePicture>>>]>([
    ["no shifts", { A: a, B: b }, {}, { A: { offset: 0, polarity: 1 }, B: { offset: 0, polarity: 1 } }],
    ["a lane that moves", { A: a, B: b }, { A: { frames: 0, polarity: 1 }, B: { frames: 480, polarity: 1 } }, { A: { offset: 0 }, B: { offset: 0.01, polarity: 1 } }],
    ["a lane put after silence", { A: a, B: b }, { B: { frames: -4800, polarity: 1 } }, { B: { offset: -0.1, polarity: 1 } }],
    ["a lane that flips", { A: a, B: b }, { B: { frames: 0, polarity: -1 } }, { B: { offset: 0, polarity: -1 } }],
    ["at the lane's own rate", { A: a, B: b, SRC: source }, { SRC: { frames: 441, polarity: -1 } }, { SRC: { offset: 0.01, polarity: -1 } }],
  ])("%s", (_name, pictures, shifts, expected) => {
    const placed = placedPictures(pictures, shifts);
    expect(Object.keys(placed)).toEqual(Object.keys(pictures));
    for (const [label, fields] of Object.entries(expected)) expect(placed[label as LaneLabel]).toMatchObject(fields);
  });

  it("keeps the picture of a lane that neither moves nor flips, and leaves out lanes with no picture", () => {
    const placed = placedPictures({ A: a, B: b }, { A: { frames: 0, polarity: 1 }, B: { frames: 1, polarity: 1 }, SRC: { frames: 5, polarity: -1 } });
    expect(placed.A).toBe(a);
    expect(placed.B).not.toBe(b);
    expect(placed.B).toEqual({ ...b, offset: 1 / 48000 });
    expect(b.offset).toBe(0);
    expect("SRC" in placed).toBe(false);
  });
});
