// A downmixed lane's weights on the audio thread: one row per output channel
// of one weight per lane channel.
//   new LaneMix(outputs, channels, mix)   the weights the lane starts with
//   laneMix.change(mix, fadeFrames)       new weights, reached over fadeFrames
//   laneMix.frame(samples, base, factor, out, j)  output frame j of every output
//   laneMix.advance(count)                after each quantum the lane filled
//
// A change heard at once would step every output where the two downmixes
// differ, a click when the channel that joins or leaves is loud; so the
// weights move in a straight line from the old to the new over the fade, an
// equal-gain crossfade between the two downmixes, which share every other
// channel.

function rowsOf(outputs: number, channels: number, mix: number[][]): Float64Array[] {
  return Array.from({ length: outputs }, (_, o) => Float64Array.from({ length: channels }, (_, c) => mix[o]?.[c] ?? 0));
}

export class LaneMix {
  private rows: Float64Array[];
  // The weights the change started from; null once it is done.
  private from: Float64Array[] | null = null;
  private done = 0;
  private length = 0;

  constructor(
    private readonly outputs: number,
    private readonly channels: number,
    mix: number[][],
  ) {
    this.rows = rowsOf(outputs, channels, mix);
  }

  // With fadeFrames 0 (nothing playing) the new weights hold at once.
  change(mix: number[][], fadeFrames: number): void {
    const heard = this.from ? this.rows.map((row, o) => row.map((_, c) => this.weight(o, c, 0))) : this.rows;
    this.rows = rowsOf(this.outputs, this.channels, mix);
    this.from = fadeFrames > 0 ? heard : null;
    this.done = 0;
    this.length = fadeFrames;
  }

  frame(samples: ArrayLike<number>, base: number, factor: number, out: Float32Array[], j: number): void {
    for (let o = 0; o < out.length; o++) {
      let sum = 0;
      if (this.from === null) {
        const row = this.rows[o];
        for (let c = 0; c < row.length; c++) sum += samples[base + c] * row[c];
      } else {
        for (let c = 0; c < this.channels; c++) sum += samples[base + c] * this.weight(o, c, j);
      }
      out[o][j] = sum * factor;
    }
  }

  advance(count: number): void {
    if (this.from === null) return;
    this.done += count;
    if (this.done >= this.length) this.from = null;
  }

  private weight(o: number, c: number, j: number): number {
    const to = this.rows[o][c];
    if (this.from === null) return to;
    const x = Math.min(1, (this.done + j) / this.length);
    return this.from[o][c] + (to - this.from[o][c]) * x;
  }
}
