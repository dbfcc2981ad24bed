// The background work (the passes and the analyses), counted: once none
// runs, the stretches and arrays it kept are freed rather than kept for the
// next, up to about 24 MiB for two stereo lanes. Spare pages stay, for the
// next pages of playback.
// The passes and the views' reads run their work through one Background,
// made by the entry with the spares it frees.

import { pageBytes, type BufferPool, type FloatPool } from "./bufferPool";
import type { Lanes } from "./lanes";
import type { Stretches } from "./stretches";

export interface Spares {
  lanes: Lanes;
  pool: BufferPool;
  floats: FloatPool;
  stretches: Stretches;
}

export class Background {
  private running = 0;

  constructor(private readonly spares: Spares) {}

  async run<T>(work: Promise<T>): Promise<T> {
    this.running++;
    try {
      return await work;
    } finally {
      if (--this.running === 0) this.freeSpares();
    }
  }

  private freeSpares() {
    const { lanes, pool, floats, stretches } = this.spares;
    floats.free();
    stretches.free();
    pool.freeAllBut(new Set(lanes.all().map((lane) => (lane.format ? pageBytes(lane.format) : 0))));
  }
}
