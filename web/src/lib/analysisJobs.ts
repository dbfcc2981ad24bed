// The analyses the page worker runs on request over lanes' samples: the
// average spectrum of a stretch of every lane, and a spectrogram of a
// stretch of one lane (or of the difference). The samples come through a
// reader, so these run on any source of frames.
//   new SpectrumJobs(read).average(request)        -> SpectrumReply, or null when a newer request replaced it
//   new SpectrogramJobs(read).compute(request)     -> SpectrogramReply, or null when replaced
// A newer spectrum request replaces any older one; a newer spectrogram for
// the same key replaces the older one for that key.

import { addGridFrames, bandGrid, bandLevels, bandPowers, gridFrames, SPECTRUM_FRAME, SPECTRUM_HOP, WelchSum, type BandGrid } from "./spectrum";
import { ColumnReader, columnCentre, spectrogramFrame, type FrequencyScale } from "./spectrogram";

// A lane's frames, or the difference A·gA − B·gB as Δ plays it.
export type AnalysisSource = { lane: number } | { difference: true };

// Every channel of `count` frames from `start`, zero outside the source.
export type ReadRange = (source: AnalysisSource, start: number, count: number) => Promise<Float32Array[]>;

export interface SpectrumRequest {
  id: number;
  rate: number;
  // Each lane's stretch in its own frames.
  lanes: { lane: number; from: number; to: number }[];
}

export interface SpectrumReply {
  id: number;
  centres: Float32Array;
  lanes: { lane: number; levels: Float32Array; frames: number }[];
}

export interface SpectrogramRequest {
  id: number;
  key: string;
  source: AnalysisSource;
  rate: number;
  from: number;
  to: number;
  columns: number;
  rows: number;
  scale: FrequencyScale;
}

export interface SpectrogramReply {
  id: number;
  key: string;
  from: number;
  to: number;
  columns: number;
  rows: number;
  scale: FrequencyScale;
  frameSize: number;
  // Column-major dBFS: column c, row r (0 the lowest) at c · rows + r.
  data: Float32Array;
}

// Whole runs of 16 frames (one 65,536-frame stretch) are kept, so a window
// that moves or grows costs only the frames at its new edges.
const RUN_FRAMES = 16;
const RUNS_KEPT = 4096;

export class SpectrumJobs {
  private readonly runs = new Map<string, Float64Array>();
  private readonly grids = new Map<number, BandGrid>();
  private latest = 0;

  constructor(private readonly read: ReadRange) {}

  async average(request: SpectrumRequest): Promise<SpectrumReply | null> {
    this.latest = request.id;
    let grid = this.grids.get(request.rate);
    if (!grid) this.grids.set(request.rate, (grid = bandGrid(request.rate, SPECTRUM_FRAME)));
    const lanes = await Promise.all(request.lanes.map((lane) => this.lane(lane, grid!, request.id)));
    if (request.id !== this.latest || lanes.some((lane) => lane === null)) return null;
    return {
      id: request.id,
      centres: Float32Array.from(grid.centres),
      lanes: lanes.map((lane) => lane!),
    };
  }

  private async lane({ lane, from, to }: SpectrumRequest["lanes"][number], grid: BandGrid, id: number) {
    const total = new Float64Array(grid.centres.length);
    let frames = 0;
    const { first, last } = gridFrames(from, to);
    if (last < first) {
      // Shorter than one frame: the stretch itself, windowed whole.
      if (to - from >= 2) {
        const sum = new WelchSum(SPECTRUM_FRAME);
        sum.addFrame(await this.read({ lane }, from, to - from), 0, Math.min(SPECTRUM_FRAME, to - from));
        total.set(bandPowers(sum.power, grid));
        frames = sum.frames;
      }
      return { lane, levels: bandLevels(total, frames), frames };
    }
    const runs: { key: string; first: number; last: number; whole: boolean }[] = [];
    for (let run = Math.floor(first / RUN_FRAMES); run <= Math.floor(last / RUN_FRAMES); run++) {
      const runFirst = Math.max(first, run * RUN_FRAMES);
      const runLast = Math.min(last, run * RUN_FRAMES + RUN_FRAMES - 1);
      runs.push({ key: `${lane}/${grid.rate}/${run}`, first: runFirst, last: runLast, whole: runLast - runFirst + 1 === RUN_FRAMES });
    }
    // The next run's samples are fetched while this one is analysed.
    const reads = new Map<number, Promise<Float32Array[]>>();
    const readRun = (i: number) => {
      const run = runs[i];
      if (!run || (run.whole && this.runs.has(run.key))) return undefined;
      let pending = reads.get(i);
      if (!pending) {
        const start = run.first * SPECTRUM_HOP;
        pending = this.read({ lane }, start, run.last * SPECTRUM_HOP + SPECTRUM_FRAME - start);
        reads.set(i, pending);
      }
      return pending;
    };
    for (let i = 0; i < runs.length; i++) {
      const run = runs[i];
      let powers = run.whole ? this.runs.get(run.key) : undefined;
      if (powers) {
        // Most recently used last, for eviction.
        this.runs.delete(run.key);
        this.runs.set(run.key, powers);
      } else {
        const pending = readRun(i)!;
        readRun(i + 1);
        const channels = await pending;
        reads.delete(i);
        if (id !== this.latest) return null;
        const start = run.first * SPECTRUM_HOP;
        const sum = new WelchSum(SPECTRUM_FRAME);
        addGridFrames(sum, channels, start, start, run.last * SPECTRUM_HOP + SPECTRUM_FRAME);
        powers = bandPowers(sum.power, grid);
        if (run.whole) {
          this.runs.set(run.key, powers);
          if (this.runs.size > RUNS_KEPT) this.runs.delete(this.runs.keys().next().value!);
        }
      }
      for (let j = 0; j < total.length; j++) total[j] += powers[j];
      frames += run.last - run.first + 1;
    }
    return { lane, levels: bandLevels(total, frames), frames };
  }
}

// Columns whose frames lie this close together are read in one stretch of
// at most BATCH_FRAMES; columns further apart are read one frame each.
const BATCH_FRAMES = 1 << 19;
const READS_IN_FLIGHT = 4;

export class SpectrogramJobs {
  private readonly latest = new Map<string, number>();

  constructor(private readonly read: ReadRange) {}

  async compute(request: SpectrogramRequest): Promise<SpectrogramReply | null> {
    const { key, id, from, to, rows, rate, scale } = request;
    const columns = Math.max(1, Math.floor(request.columns));
    this.latest.set(key, id);
    const frameSize = spectrogramFrame(to - from, columns);
    const reader = new ColumnReader(frameSize, rows, rate, scale);
    const data = new Float32Array(columns * rows);
    const batches: { start: number; end: number; columns: number[] }[] = [];
    for (let c = 0; c < columns; c++) {
      const start = columnCentre(from, to, columns, c) - frameSize / 2;
      const batch = batches[batches.length - 1];
      if (batch && start <= batch.end + frameSize && start + frameSize - batch.start <= BATCH_FRAMES) {
        batch.end = start + frameSize;
        batch.columns.push(c);
      } else {
        batches.push({ start, end: start + frameSize, columns: [c] });
      }
    }
    let next = 0;
    const worker = async () => {
      while (next < batches.length) {
        const batch = batches[next++];
        const channels = await this.read(request.source, batch.start, batch.end - batch.start);
        if (this.latest.get(key) !== id) return;
        for (const c of batch.columns) {
          reader.column(channels, columnCentre(from, to, columns, c) - frameSize / 2 - batch.start, data, c * rows);
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(READS_IN_FLIGHT, batches.length) }, worker));
    if (this.latest.get(key) !== id) return null;
    return { id, key, from, to, columns, rows, scale, frameSize, data };
  }
}
