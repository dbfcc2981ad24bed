import { describe, expect, it, vi } from "vitest";
import { SpectrogramJobs, SpectrumJobs, type AnalysisSource, type ReadRange } from "./analysisJobs";
import { addGridFrames, bandGrid, bandLevels, bandPowers, SPECTRUM_FRAME, WelchSum } from "../dsp/spectrum";
import { ColumnReader, columnCentre, spectrogramFrame } from "../dsp/spectrogram";

const RATE = 48000;

function noise(frames: number, seed: number): Float32Array {
  let a = seed;
  return Float32Array.from({ length: frames }, () => {
    a = (a * 1103515245 + 12345) % 2147483648;
    return a / 1073741824 - 1;
  });
}

// Lanes held in memory; every read is noted as [lane, start, count].
function memoryLanes(lanes: Float32Array[][]) {
  const reads: number[][] = [];
  const read: ReadRange = async (source: AnalysisSource, start: number, count: number) => {
    const lane = "lane" in source ? source.lane : 0;
    reads.push([lane, start, count]);
    return lanes[lane].map((channel) => {
      const out = new Float32Array(count);
      for (let i = 0; i < count; i++) out[i] = start + i >= 0 && start + i < channel.length ? channel[start + i] : 0;
      return out;
    });
  };
  return { read, reads };
}

function direct(channels: Float32Array[], from: number, to: number): Float32Array {
  const grid = bandGrid(RATE, SPECTRUM_FRAME);
  const sum = new WelchSum(SPECTRUM_FRAME);
  addGridFrames(sum, channels, 0, from, to);
  return bandLevels(bandPowers(sum.power, grid), sum.frames);
}

describe("average spectrum requests", () => {
  const lanes = [
    [noise(40 * RATE, 1), noise(40 * RATE, 2)],
    [noise(40 * RATE, 3), noise(40 * RATE, 4)],
  ];
  const length = 40 * RATE;

  it.each([
    { name: "a stretch of whole runs and ragged edges: exactly its frames", from: 12345, to: 5 * RATE + 777, over: [12345, 5 * RATE + 777] },
    { name: "a stretch inside one run: exactly its frames", from: 70000, to: 100000, over: [70000, 100000] },
    // 19 s holds 54 runs of 16,384 frames whole: frames 16,384 to 905,216.
    { name: "a long stretch: the whole runs inside it", from: 12345, to: 19 * RATE + 777, over: [16384, 905216] },
  ])("$name", async ({ from, to, over }) => {
    const jobs = new SpectrumJobs(memoryLanes(lanes).read);
    const reply = await jobs.average({ id: 1, rate: RATE, lanes: [0, 1].map((lane) => ({ lane, from, to, length })) });
    for (const lane of [0, 1]) {
      const expected = direct(lanes[lane], over[0], over[1]);
      reply!.lanes[lane].levels.forEach((value, j) => expect(value).toBeCloseTo(expected[j], 6));
    }
  });

  it("while nothing newer is asked, the runs beside a stretch are read, so moving there reads nothing", async () => {
    const { read, reads } = memoryLanes(lanes);
    const jobs = new SpectrumJobs(read);
    await jobs.average({ id: 1, rate: RATE, lanes: [{ lane: 0, from: 10 * RATE, to: 22 * RATE, length }] });
    await new Promise((resolve) => setTimeout(resolve, 0));
    reads.length = 0;
    const moved = await jobs.average({ id: 2, rate: RATE, lanes: [{ lane: 0, from: 14 * RATE, to: 26 * RATE, length }] });
    // Only the filling beside the new stretch reads anything now.
    expect(reads.filter(([, start, count]) => start < 26 * RATE && start + count > 14 * RATE)).toEqual([]);
    const expected = direct(lanes[0], 14 * RATE, 26 * RATE);
    // The whole runs inside, not the exact stretch: within a tenth of a dB.
    moved!.lanes[0].levels.forEach((value, j) => expect(Math.abs(value - expected[j])).toBeLessThan(0.1));
  });

  it("a stretch shorter than a frame is windowed whole", async () => {
    const jobs = new SpectrumJobs(memoryLanes(lanes).read);
    const reply = await jobs.average({ id: 1, rate: RATE, lanes: [{ lane: 0, from: 1000, to: 3000, length }] });
    expect(reply!.lanes[0].frames).toBe(1);
    expect(reply!.lanes[0].levels.some(Number.isFinite)).toBe(true);
  });

  it("a newer request replaces one still running", async () => {
    const jobs = new SpectrumJobs(memoryLanes(lanes).read);
    const first = jobs.average({ id: 1, rate: RATE, lanes: [{ lane: 0, from: 0, to: 10 * RATE, length }] });
    const second = jobs.average({ id: 2, rate: RATE, lanes: [{ lane: 1, from: 0, to: RATE, length }] });
    expect(await first).toBeNull();
    expect((await second)!.id).toBe(2);
  });
});

describe("spectrogram requests", () => {
  const lane = [noise(60 * RATE, 5)];

  it.each([
    { name: "dense columns read in stretches", from: 0, to: 10 * RATE, columns: 300 },
    { name: "sparse columns read one frame each", from: 0, to: 60 * RATE, columns: 40 },
    { name: "columns before the lane's start read silence", from: -RATE, to: RATE, columns: 50 },
  ])("$name give each column's own frame", async ({ from, to, columns }) => {
    const jobs = new SpectrogramJobs(memoryLanes([lane]).read);
    const reply = await jobs.compute({ id: 1, key: "0", source: { lane: 0 }, rate: RATE, from, to, columns, rows: 32, scale: "log" });
    const frameSize = spectrogramFrame(to - from, columns);
    expect(reply!.frameSize).toBe(frameSize);
    const reader = new ColumnReader(frameSize, 32, RATE, "log");
    const expected = new Float32Array(32);
    for (const c of [0, Math.floor(columns / 2), columns - 1]) {
      reader.column(lane, columnCentre(from, to, columns, c) - frameSize / 2, expected, 0);
      expected.forEach((value, r) => expect(reply!.data[c * 32 + r]).toBeCloseTo(value, 4));
    }
  });

  it("a newer request for the same key replaces the older, another key's stays", async () => {
    const jobs = new SpectrogramJobs(memoryLanes([lane]).read);
    const request = { source: { lane: 0 }, rate: RATE, from: 0, to: 10 * RATE, columns: 100, rows: 16, scale: "linear" as const };
    const older = jobs.compute({ ...request, id: 1, key: "A" });
    const other = jobs.compute({ ...request, id: 2, key: "B" });
    const newer = jobs.compute({ ...request, id: 3, key: "A" });
    expect(await older).toBeNull();
    expect((await other)!.id).toBe(2);
    expect((await newer)!.id).toBe(3);
  });
});

describe("arrays handed back", () => {
  const lanes = [[noise(30 * RATE, 7), noise(30 * RATE, 8)]];
  const length = 30 * RATE;
  // Each read's arrays given back are spoilt at once: an answer read from
  // one after handing it back would differ from the answer without.
  it.each([
    { name: "average spectrum", run: (read: ReadRange, giveBack?: (channels: Float32Array[]) => void) => new SpectrumJobs(read, giveBack).average({ id: 1, rate: RATE, lanes: [{ lane: 0, from: 1234, to: 20 * RATE, length }] }) },
    { name: "spectrum shorter than a frame", run: (read: ReadRange, giveBack?: (channels: Float32Array[]) => void) => new SpectrumJobs(read, giveBack).average({ id: 1, rate: RATE, lanes: [{ lane: 0, from: 100, to: 2000, length }] }) },
    { name: "spectrogram", run: (read: ReadRange, giveBack?: (channels: Float32Array[]) => void) => new SpectrogramJobs(read, giveBack).compute({ id: 1, key: "0", source: { lane: 0 }, rate: RATE, from: 0, to: 30 * RATE, columns: 200, rows: 16, scale: "log" }) },
  ])("$name: every read's arrays come back once, after they were read", async ({ run }) => {
    const plain = memoryLanes(lanes);
    const expected = await run(plain.read);
    const returned = new Set<Float32Array>();
    const { read, reads } = memoryLanes(lanes);
    let given = 0;
    const answer = await run(read, (channels) => {
      given++;
      for (const channel of channels) {
        expect(returned.has(channel)).toBe(false);
        returned.add(channel);
        channel.fill(NaN);
      }
    });
    expect(answer).toEqual(expected);
    // The spectrum goes on reading beside its stretch after answering.
    await vi.waitFor(() => expect(given).toBe(reads.length), { timeout: 30_000 });
  });
});
