// The analyses the page worker runs on request over lanes' samples: the
// average spectrum of a stretch of every lane, and a spectrogram of a
// stretch of one lane (or of the difference). The samples come through a
// reader, so these run on any source of frames.
//   new SpectrumJobs(read, giveBack?).average(request)     -> SpectrumReply, or null when a newer request replaced it
//   new SpectrogramJobs(read, giveBack?).compute(request)  -> SpectrogramReply, or null when replaced
// giveBack(channels) gets every read's arrays back once they have been read.
// A newer spectrum request replaces any older one; a newer spectrogram for
// the same key replaces the older one for that key.

import { addGridFrames, bandGrid, bandLevels, bandPowers, gridFrames, SPECTRUM_FRAME, SPECTRUM_HOP, WelchSum, type BandGrid } from "../dsp/spectrum";
import { ColumnReader, columnCentre, spectrogramFrame, type FrequencyScale } from "../dsp/spectrogram";

// A lane's frames, or the difference A·gA − B·gB as Δ plays it.
export type AnalysisSource = { lane: number } | { difference: true };

// Every channel of `count` frames from `start`, zero outside the source.
export type ReadRange = (source: AnalysisSource, start: number, count: number) => Promise<Float32Array[]>;
// Takes back what a read returned once the job has read it, to fill again.
export type GiveBack = (channels: Float32Array[]) => void;
const keep: GiveBack = () => {};

export interface SpectrumRequest {
  id: number;
  rate: number;
  // Each lane's stretch in its own frames, and the lane's length.
  lanes: { lane: number; from: number; to: number; length: number }[];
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

// Sums of whole runs of 4 frames (16,384 frames) are kept, so a window
// that moves or grows costs only the frames it has not seen. A stretch of
// at least ROUND_RUNS runs is averaged over the whole runs inside it (at
// most a third of a second short at each end, at 48 kHz), so following it
// needs no samples at its edges; a shorter one over exactly its own frames.
const RUN_FRAMES = 4;
const ROUND_RUNS = 32;
// Missing runs are read up to this many at a time: each read of the
// program's pages has a cost of its own, whatever its length.
const READ_RUNS = 32;
// About 8 MB of kept sums: two lanes of up to 25 minutes each at 44.1 kHz
// whole. Twice that held no hour-long pair whole either, only 8 MB more.
const RUNS_KEPT = 8192;
const FILL_SECONDS = 60;

interface Segment {
  key: string;
  first: number;
  last: number;
  whole: boolean;
}

export class SpectrumJobs {
  private readonly runs = new Map<string, Float32Array>();
  private readonly grids = new Map<number, BandGrid>();
  private latest = 0;

  constructor(
    private readonly read: ReadRange,
    private readonly giveBack: GiveBack = keep,
  ) {}

  async average(request: SpectrumRequest): Promise<SpectrumReply | null> {
    this.latest = request.id;
    let grid = this.grids.get(request.rate);
    if (!grid) this.grids.set(request.rate, (grid = bandGrid(request.rate, SPECTRUM_FRAME)));
    const lanes = await Promise.all(request.lanes.map((lane) => this.lane(lane, grid!, request.id)));
    if (request.id !== this.latest || lanes.some((lane) => lane === null)) return null;
    void this.fill(request, grid);
    return {
      id: request.id,
      centres: Float32Array.from(grid.centres),
      lanes: lanes.map((lane) => lane!),
    };
  }

  // While no newer request comes, the runs beside the stretch (as far again
  // on each side, at most a minute) are read and kept, so that scrolling
  // or zooming out finds them ready.
  private async fill(request: SpectrumRequest, grid: BandGrid) {
    for (const { lane, from, to, length } of request.lanes) {
      const reach = Math.min(to - from, FILL_SECONDS * request.rate);
      // Later first (playing and scrolling go forward); each range holds the
      // stretch too, so the runs across its ends are kept as well.
      for (const around of [{ from, to: Math.min(length, to + reach) }, { from: Math.max(0, from - reach), to }]) {
        if ((await this.lane({ lane, length, ...around }, grid, request.id)) === null) return;
      }
    }
  }

  private async lane({ lane, from, to }: SpectrumRequest["lanes"][number], grid: BandGrid, id: number) {
    const total = new Float64Array(grid.centres.length);
    let frames = 0;
    let { first, last } = gridFrames(from, to);
    if (last < first) {
      // Shorter than one frame: the stretch itself, windowed whole.
      if (to - from >= 2) {
        const sum = new WelchSum(SPECTRUM_FRAME);
        const channels = await this.read({ lane }, from, to - from);
        sum.addFrame(channels, 0, Math.min(SPECTRUM_FRAME, to - from));
        this.giveBack(channels);
        total.set(bandPowers(sum.power, grid));
        frames = sum.frames;
      }
      return { lane, levels: bandLevels(total, frames), frames };
    }
    const firstWhole = Math.ceil(first / RUN_FRAMES);
    const lastWhole = Math.floor((last + 1) / RUN_FRAMES) - 1;
    if (lastWhole - firstWhole + 1 >= ROUND_RUNS) {
      first = firstWhole * RUN_FRAMES;
      last = lastWhole * RUN_FRAMES + RUN_FRAMES - 1;
    }
    const segments: Segment[] = [];
    for (let run = Math.floor(first / RUN_FRAMES); run <= Math.floor(last / RUN_FRAMES); run++) {
      const segmentFirst = Math.max(first, run * RUN_FRAMES);
      const segmentLast = Math.min(last, run * RUN_FRAMES + RUN_FRAMES - 1);
      segments.push({ key: `${lane}/${grid.rate}/${run}`, first: segmentFirst, last: segmentLast, whole: segmentLast - segmentFirst + 1 === RUN_FRAMES });
    }
    // Kept runs are summed at once; the others are read in groups of
    // neighbours, the next group fetched while this one is analysed.
    const groups: Segment[][] = [];
    for (const segment of segments) {
      const kept = segment.whole ? this.runs.get(segment.key) : undefined;
      if (kept) {
        this.runs.delete(segment.key);
        this.runs.set(segment.key, kept);
        for (let j = 0; j < total.length; j++) total[j] += kept[j];
        frames += RUN_FRAMES;
        continue;
      }
      const group = groups[groups.length - 1];
      const previous = group?.[group.length - 1];
      if (group && previous!.last + 1 === segment.first && group.length < READ_RUNS) group.push(segment);
      else groups.push([segment]);
    }
    const reads = new Map<number, Promise<Float32Array[]>>();
    const readGroup = (i: number) => {
      const group = groups[i];
      if (!group) return undefined;
      let pending = reads.get(i);
      if (!pending) {
        const start = group[0].first * SPECTRUM_HOP;
        pending = this.read({ lane }, start, group[group.length - 1].last * SPECTRUM_HOP + SPECTRUM_FRAME - start);
        reads.set(i, pending);
      }
      return pending;
    };
    for (let i = 0; i < groups.length; i++) {
      const pending = readGroup(i)!;
      readGroup(i + 1);
      const channels = await pending;
      reads.delete(i);
      if (id !== this.latest) {
        this.giveBack(channels);
        void reads.get(i + 1)?.then(this.giveBack, () => {});
        return null;
      }
      const base = groups[i][0].first * SPECTRUM_HOP;
      for (const segment of groups[i]) {
        const sum = new WelchSum(SPECTRUM_FRAME);
        addGridFrames(sum, channels, base, segment.first * SPECTRUM_HOP, segment.last * SPECTRUM_HOP + SPECTRUM_FRAME);
        const powers = bandPowers(sum.power, grid);
        for (let j = 0; j < total.length; j++) total[j] += powers[j];
        frames += sum.frames;
        if (segment.whole) {
          this.runs.set(segment.key, Float32Array.from(powers));
          if (this.runs.size > RUNS_KEPT) this.runs.delete(this.runs.keys().next().value!);
        }
      }
      this.giveBack(channels);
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

  constructor(
    private readonly read: ReadRange,
    private readonly giveBack: GiveBack = keep,
  ) {}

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
        if (this.latest.get(key) === id) {
          for (const c of batch.columns) {
            reader.column(channels, columnCentre(from, to, columns, c) - frameSize / 2 - batch.start, data, c * rows);
          }
        }
        this.giveBack(channels);
        if (this.latest.get(key) !== id) return;
      }
    };
    await Promise.all(Array.from({ length: Math.min(READS_IN_FLIGHT, batches.length) }, worker));
    if (this.latest.get(key) !== id) return null;
    return { id, key, from, to, columns, rows, scale, frameSize, data };
  }
}
