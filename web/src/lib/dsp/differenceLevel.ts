// The difference lane's own level: the RMS of A − B in dBFS over the blocks
// of a window, counting only the samples where both lanes have audio.
//   differenceLevel(blocks, from, to) -> dBFS, -Infinity for a silent difference, null with nothing counted
//   formatDbfs(level)                 -> "−52.3 dBFS RMS", "silent", or "" when there is no reading
//   decibelScale(value)               -> a sample's place on the difference picture's dB scale, signed, 0..1

export interface LevelBlocks {
  difference: Float64Array;
  samples: Float64Array;
  filled: number;
}

export function differenceLevel(blocks: LevelBlocks, from: number, to: number): number | null {
  let energy = 0;
  let samples = 0;
  for (let i = Math.max(0, from); i < Math.min(to, blocks.filled); i++) {
    energy += blocks.difference[i];
    samples += blocks.samples[i];
  }
  if (samples === 0) return null;
  return energy > 0 ? 10 * Math.log10(energy / samples) : -Infinity;
}

export function formatDbfs(level: number | null): string {
  if (level === null) return "";
  if (level === -Infinity) return "silent";
  return `${level < 0 ? "\u2212" : ""}${Math.abs(level).toFixed(1)} dBFS RMS`;
}

// A difference at −90 dB is invisible on a linear picture; on this scale the
// centre line is −120 dBFS (the floor) and the edges are 0 dBFS.
export const DB_FLOOR = -120;

export function decibelScale(value: number): number {
  const magnitude = Math.abs(value);
  if (!(magnitude > 0)) return 0;
  const fraction = Math.min(1, Math.max(0, (20 * Math.log10(magnitude) - DB_FLOOR) / -DB_FLOOR));
  return value < 0 ? -fraction : fraction;
}
