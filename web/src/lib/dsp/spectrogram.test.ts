import { describe, expect, it } from "vitest";
import { axisFraction, ColumnReader, frequencyTicks, rowEdge, spacedTicks, spectrogramFrame, SPECTROGRAM_ROWS } from "./spectrogram";

const RATE = 48000;

function sine(frames: number, hz: number, amplitude: number): Float32Array {
  return Float32Array.from({ length: frames }, (_, n) => amplitude * Math.sin((2 * Math.PI * hz * n) / RATE));
}

function rowOf(hz: number, scale: "log" | "linear"): number {
  return Math.floor(axisFraction(hz, RATE, scale) * SPECTROGRAM_ROWS);
}

describe("spectrogram columns", () => {
  it.each([
    { name: "log rows, half-scale sine at bin 85 of 4,096", scale: "log" as const, frameSize: 4096, bin: 85, amplitude: 0.5 },
    { name: "linear rows, -40 dBFS sine at bin 300 of 8,192", scale: "linear" as const, frameSize: 8192, bin: 300, amplitude: 0.01 },
    { name: "log rows, full-scale 29 Hz sine at bin 10 of 16,384", scale: "log" as const, frameSize: 16384, bin: 10, amplitude: 1 },
  ])("$name: the sine's row reads its level in dBFS and is the loudest", ({ scale, frameSize, bin, amplitude }) => {
    const hz = (bin * RATE) / frameSize;
    const reader = new ColumnReader(frameSize, SPECTROGRAM_ROWS, RATE, scale);
    const out = new Float32Array(SPECTROGRAM_ROWS);
    const signal = sine(2 * frameSize, hz, amplitude);
    reader.column([signal, signal], 1000, out, 0);
    const row = rowOf(hz, scale);
    expect(out[row]).toBeCloseTo(20 * Math.log10(amplitude), 1);
    expect(Math.max(...out)).toBeCloseTo(out[row], 5);
    expect(rowEdge(row, SPECTROGRAM_ROWS, RATE, scale)).toBeLessThanOrEqual(hz);
    expect(rowEdge(row + 1, SPECTROGRAM_ROWS, RATE, scale)).toBeGreaterThan(hz);
  });

  it("silence and the frame past a lane's end lie far under the -120 dBFS floor", () => {
    const reader = new ColumnReader(4096, 64, RATE, "log");
    const out = new Float32Array(64);
    reader.column([new Float32Array(100)], 200, out, 0);
    expect(Math.max(...out)).toBeLessThan(-200);
  });

  it.each([
    { name: "a 30 s window over 768 columns", frames: 30 * RATE, columns: 768, size: 4096 },
    { name: "a 3 min lane fitted in 768 columns", frames: 180 * RATE, columns: 768, size: 8192 },
    { name: "an hour fitted in 768 columns", frames: 3600 * RATE, columns: 768, size: 16384 },
    { name: "a 50 ms window", frames: 2400, columns: 768, size: 4096 },
  ])("$name uses $size-point frames", ({ frames, columns, size }) => {
    expect(spectrogramFrame(frames, columns)).toBe(size);
  });

  it.each([
    { scale: "log" as const, rate: 48000, labels: ["20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"] },
    { scale: "linear" as const, rate: 48000, labels: ["5k", "10k", "15k", "20k"] },
    { scale: "linear" as const, rate: 192000, labels: ["20k", "40k", "60k", "80k"] },
    { scale: "log" as const, rate: 8000, labels: ["20", "50", "100", "200", "500", "1k", "2k"] },
  ])("$scale axis at $rate Hz is labelled $labels", ({ scale, rate, labels }) => {
    const ticks = frequencyTicks(rate, scale);
    expect(ticks.map((tick) => tick.label)).toEqual(labels);
    for (const tick of ticks) {
      const fraction = axisFraction(tick.hz, rate, scale);
      expect(fraction).toBeGreaterThanOrEqual(0);
      expect(fraction).toBeLessThanOrEqual(1);
    }
  });

  it.each([
    { name: "a 96 px log axis", scale: "log" as const, length: 96, labels: ["20", "100", "1k", "10k"] },
    { name: "a 400 px log axis", scale: "log" as const, length: 400, labels: ["20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"] },
    { name: "a 96 px linear axis", scale: "linear" as const, length: 96, labels: ["5k", "10k", "15k", "20k"] },
  ])("$name keeps $labels", ({ scale, length, labels }) => {
    expect(spacedTicks(frequencyTicks(48000, scale), 48000, scale, length, 12).map((tick) => tick.label)).toEqual(labels);
  });
});
