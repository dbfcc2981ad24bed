// How a lane's channels reach the output.
//   outputPlan(laneChannels, maxChannelCount) -> the output's channel count and which lanes are downmixed
//   downmixMatrix(channels, mask?, lfe?)      -> two rows (left, right) of one weight per lane channel
//   hasLfe(channels, mask?)                   -> whether the layout has an LFE channel
//   downmixNotice(channels, lfe?)             -> "5.1 → stereo downmix", "… with LFE"
//
// A lane of more than two channels plays on an output with as many channels
// when the device has them, each channel on its own output in the file's
// order; otherwise it is downmixed to stereo after ITU-R BS.775:
//   L' = L + 0.7071·C + 0.7071·Ls,  R' = R + 0.7071·C + 0.7071·Rs  (5.1; LFE left out)
// and alike for every layout, by speaker position (the RIFF/WAVE channel
// mask's bits): front left and right at 1 to their side; every centred
// position (front, back, top centres) at 0.7071 to both sides; every
// surround, side, back, height and off-centre position at 0.7071 to its
// own side; LFE left out, unless the listener asks for it: it then joins
// both sides at 0.7071, as a centred position does. Without a mask a channel count stands for the
// WAVE/FLAC default layout: 3 = L R C, 4 = L R Ls Rs, 5 = L R C Ls Rs,
// 6 = 5.1, 7 = 6.1 (L R C LFE Cs Ls Rs), 8 = 7.1 (L R C LFE Lb Rb Ls Rs);
// channels past the eighth have no known position and count as centred.
// Both rows are divided by the larger row's sum of weights, so the downmix
// of full-scale channels reaches full scale at most: it never clips where
// the lane's own channels do not (5.1: every weight × 0.4142; with the LFE,
// × 0.3204, so the other channels play 2.2 dB softer).

export interface OutputPlan {
  // The output's channel count: 2, or the widest lane the device can play as it is.
  outputs: number;
  // Per lane, in the order given: whether it is downmixed to stereo.
  downmixed: boolean[];
}

export function outputPlan(laneChannels: readonly number[], maxChannelCount: number): OutputPlan {
  const fits = (channels: number) => channels <= 2 || channels <= maxChannelCount;
  const outputs = Math.max(2, ...laneChannels.filter(fits));
  return { outputs, downmixed: laneChannels.map((channels) => !fits(channels)) };
}

const HALF_POWER = Math.SQRT1_2;
const LEFT = 0;
const RIGHT = 1;
const CENTRE = 2;
const NONE = 3;

// Where each mask bit's speaker goes, bit 0 first: FL FR FC LFE BL BR FLC
// FRC BC SL SR TC TFL TFC TFR TBL TBC TBR.
const POSITIONS: readonly { side: number; weight: number }[] = [
  { side: LEFT, weight: 1 },
  { side: RIGHT, weight: 1 },
  { side: CENTRE, weight: HALF_POWER },
  { side: NONE, weight: 0 },
  { side: LEFT, weight: HALF_POWER },
  { side: RIGHT, weight: HALF_POWER },
  { side: LEFT, weight: HALF_POWER },
  { side: RIGHT, weight: HALF_POWER },
  { side: CENTRE, weight: HALF_POWER },
  { side: LEFT, weight: HALF_POWER },
  { side: RIGHT, weight: HALF_POWER },
  { side: CENTRE, weight: HALF_POWER },
  { side: LEFT, weight: HALF_POWER },
  { side: CENTRE, weight: HALF_POWER },
  { side: RIGHT, weight: HALF_POWER },
  { side: LEFT, weight: HALF_POWER },
  { side: CENTRE, weight: HALF_POWER },
  { side: RIGHT, weight: HALF_POWER },
];
const UNKNOWN = { side: CENTRE, weight: HALF_POWER };
const LFE_BIT = 3;
const LFE_INCLUDED = { side: CENTRE, weight: HALF_POWER };

// Whether a downmix hears the LFE channel: left out unless asked for.
export type DownmixLfe = "without LFE" | "with LFE";

const DEFAULT_MASKS: Record<number, number> = { 3: 0x7, 4: 0x33, 5: 0x37, 6: 0x3f, 7: 0x70f, 8: 0x63f };

// The speaker position of each channel: the mask's set bits in order.
function positions(channels: number, mask: number): number[] {
  const out: number[] = [];
  for (let bit = 0; bit < 32 && out.length < channels; bit++) if (mask & (1 << bit)) out.push(bit);
  while (out.length < channels) out.push(-1);
  return out;
}

function layoutOf(channels: number, mask?: number): number[] {
  return positions(channels, mask ?? DEFAULT_MASKS[Math.min(channels, 8)] ?? 0);
}

export function hasLfe(channels: number, mask?: number): boolean {
  return channels > 2 && layoutOf(channels, mask).includes(LFE_BIT);
}

export function downmixMatrix(channels: number, mask?: number, lfe: DownmixLfe = "without LFE"): [number[], number[]] {
  const left: number[] = [];
  const right: number[] = [];
  for (const bit of layoutOf(channels, mask)) {
    const { side, weight } = bit === LFE_BIT && lfe === "with LFE" ? LFE_INCLUDED : (POSITIONS[bit] ?? UNKNOWN);
    left.push(side === LEFT || side === CENTRE ? weight : 0);
    right.push(side === RIGHT || side === CENTRE ? weight : 0);
  }
  const sum = (row: number[]) => row.reduce((total, weight) => total + weight, 0);
  const scale = 1 / Math.max(1, sum(left), sum(right));
  return [left.map((weight) => weight * scale), right.map((weight) => weight * scale)];
}

const LAYOUT_NAMES: Record<number, string> = { 3: "3.0", 4: "4.0", 5: "5.0", 6: "5.1", 7: "6.1", 8: "7.1" };

export function downmixNotice(channels: number, lfe: DownmixLfe = "without LFE", mask?: number): string {
  const heard = lfe === "with LFE" && hasLfe(channels, mask) ? " with LFE" : "";
  return `${LAYOUT_NAMES[channels] ?? `${channels}-channel`} \u2192 stereo downmix${heard}`;
}
