import { describe, expect, it } from "vitest";
import { MeterBank, MeterFeed, type MeterReport } from "./laneMeters";
import { Mixer, QUANTUM, type EngineCommand } from "./mixer";
import { toDb } from "../dsp/meters";

const RATE = 48000;
const PAGE = 4096;

// A 997 Hz sine at `db` dBFS as 16-bit samples on every channel.
function sine(db: number, channels: number, seconds: number): Int16Array {
  const frames = Math.round(seconds * RATE);
  const out = new Int16Array(frames * channels);
  const amplitude = Math.pow(10, db / 20) * 32767;
  for (let i = 0; i < frames; i++) {
    const value = Math.round(amplitude * Math.sin((2 * Math.PI * 997 * i) / RATE));
    for (let c = 0; c < channels; c++) out[i * channels + c] = value;
  }
  return out;
}

interface Lane {
  samples: Int16Array;
  channels: number;
}

// Lane 0 heard, every lane fed in pages but those `withheld`; the bank
// meters what each quantum played, as the worklet does.
function session(lanes: Lane[], gains: Record<number, number>, withheld: (lane: number) => boolean = () => false) {
  const mixer = new Mixer(() => {});
  const reports: MeterReport[] = [];
  const bank = new MeterBank(RATE, (report) => reports.push(report));
  const send = (command: EngineCommand) => mixer.handle(command);
  const frames = Math.max(...lanes.map(({ samples, channels }) => samples.length / channels));
  send({
    type: "lanes",
    fadeFrames: 480,
    lanes: lanes.map(({ samples, channels }, lane) => ({ lane, format: "s16", scale: 2 ** -15, channels, frames: samples.length / channels, pageFrames: PAGE })),
  });
  lanes.forEach(({ samples, channels }, lane) => {
    if (withheld(lane)) return;
    for (let index = 0; index * PAGE * channels < samples.length; index++) {
      const part = samples.slice(index * PAGE * channels, (index + 1) * PAGE * channels);
      send({ type: "page", lane, index, buffer: part.buffer as ArrayBuffer, frames: part.length / channels });
    }
  });
  bank.handle({ type: "meterGains", gains });
  send({ type: "voice", terms: [{ lane: 0, gain: gains[0] ?? 1 }], at: 0, shape: "power" });
  send({ type: "end", frames });
  send({ type: "play", seq: 1, from: 0 });
  let frame = 0;
  const run = (seconds: number) => {
    const output: number[] = [];
    for (const end = frame + seconds * RATE; frame < end; frame += QUANTUM) {
      const out = [new Float32Array(QUANTUM), new Float32Array(QUANTUM)];
      mixer.render(out, frame);
      bank.push(out, mixer);
      output.push(...out[0]);
    }
    return output;
  };
  return { send, bank, reports, run, last: () => reports[reports.length - 1] };
}

describe("per-lane meters in the audio thread", () => {
  it("meters every lane, heard or not, after its loudness gain", () => {
    // Lane 0 (heard): a full-scale mono sine. Lane 1 (not heard): stereo at
    // -20 dBFS, played 6.02 dB down by its gain.
    const meters = session([{ samples: sine(0, 1, 2), channels: 1 }, { samples: sine(-20, 2, 2), channels: 2 }], { 0: 1, 1: 0.5 });
    meters.run(1.5);
    const { output, lanes } = meters.last();
    expect(toDb(lanes[0].samplePeak)).toBeCloseTo(0, 2);
    expect(lanes[0].clipped).toBe(true);
    expect(toDb(lanes[1].samplePeak)).toBeCloseTo(-26.02, 1);
    expect(lanes[1].clipped).toBe(false);
    // The mono lane is metered on both channels it plays on, as the output
    // carries it; the stereo lane 1 reads 26.02 dB down.
    expect(output.momentary!).toBeCloseTo(lanes[0].momentary!, 6);
    expect(lanes[1].momentary! - lanes[0].momentary!).toBeCloseTo(-26.02, 1);
    expect(lanes[1].shortTerm).toBeNull();
  });

  it("lights a lane's clip light on its file's samples, before its loudness gain", () => {
    // Lane 0 (heard) clips in the file and plays 9.5 dB down; lane 1 (not
    // heard) reaches -0.5 dBFS and plays at unity: only lane 0's light is lit,
    // its readings stay as heard, and the output, never at full scale, is not.
    const down = Math.pow(10, -9.5 / 20);
    const meters = session([{ samples: sine(0, 2, 1), channels: 2 }, { samples: sine(-0.5, 1, 1), channels: 1 }], { 0: down, 1: 1 });
    meters.run(0.5);
    const { output, lanes } = meters.last();
    expect(lanes[0].clipped).toBe(true);
    expect(toDb(lanes[0].samplePeak)).toBeCloseTo(-9.5, 1);
    expect(lanes[1].clipped).toBe(false);
    expect(toDb(lanes[1].samplePeak)).toBeCloseTo(-0.5, 1);
    expect(output.clipped).toBe(false);
    expect(toDb(output.samplePeak)).toBeCloseTo(-9.5, 1);
  });

  it("meters silence for a lane whose pages are not held, and the heard lane plays on", () => {
    const meters = session([{ samples: sine(-6, 2, 1), channels: 2 }, { samples: sine(-6, 2, 1), channels: 2 }], {}, (lane) => lane === 1);
    const played = meters.run(0.5);
    expect(Math.max(...played)).toBeGreaterThan(0.4);
    const { lanes } = meters.last();
    expect(toDb(lanes[0].samplePeak)).toBeCloseTo(-6, 1);
    expect(lanes[1].samplePeak).toBe(0);
    expect(lanes[1].momentary).toBe(-Infinity);
  });

  it("clears one clip light at a time, and says which request it has handled", () => {
    const meters = session([{ samples: sine(0, 2, 1), channels: 2 }, { samples: sine(0, 2, 1), channels: 2 }], {});
    meters.run(0.2);
    meters.send({ type: "stop", seq: 2 });
    meters.bank.handle({ type: "clearClip", seq: 1, lane: 0 });
    meters.run(0.2);
    const { output, lanes } = meters.last();
    expect([lanes[0].clipped, lanes[0].cleared]).toEqual([false, 1]);
    expect([lanes[1].clipped, lanes[1].cleared]).toEqual([true, 0]);
    expect(output.clipped).toBe(true);
    meters.bank.handle({ type: "clearClip", seq: 2 });
    meters.run(0.1);
    expect([meters.last().output.clipped, meters.last().output.cleared]).toEqual([false, 2]);
    // Stopped, every lane reads silence.
    expect(meters.last().lanes[1].samplePeak).toBe(0);
  });
});

describe("the page's feed of readings", () => {
  it("tells its subscribers of every report and every integrated figure", () => {
    const feed = new MeterFeed();
    let calls = 0;
    const unsubscribe = feed.subscribe(() => calls++);
    const reading = { samplePeak: 0.5, truePeak: 0.5, clipped: false, momentary: -9, shortTerm: null, cleared: 0 };
    feed.publish(reading, { B: reading });
    feed.setIntegrated("A", -14.2);
    feed.setIntegrated("B", null);
    expect(feed.current()).toEqual({ output: reading, lanes: { B: reading }, integrated: { A: -14.2, B: null } });
    unsubscribe();
    feed.setIntegrated("SRC", -20);
    expect(calls).toBe(3);
  });
});
