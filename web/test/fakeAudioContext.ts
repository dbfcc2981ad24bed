// A stand-in for the audio context and its AudioWorklet, for the engine's
// tests: the real Mixer renders the quanta, but time moves only when a test
// renders (`runTo`), and messages between the two halves arrive at once.
// Lanes are fed whole, cut into small pages, so page boundaries are crossed
// often. It lives with the tests and never reaches the bundle.

import { Mixer, QUANTUM, type EngineCommand, type EngineEvent, type LaneSetup } from "../src/lib/engine/mixer";
import type { EngineClock } from "../src/audio/playbackEngine";

export interface FakeLane {
  lane: number;
  samples: Int16Array | Int32Array | Float32Array;
  channels: number;
  bits: number;
  mix?: number[][];
}

export class FakeAudioContext implements EngineClock {
  readonly sampleRate: number;
  currentTime = 0;
  outputLatency = 0;
  resumed = 0;
  readonly mixer: Mixer;
  readonly commands: EngineCommand[] = [];
  readonly events: EngineEvent[] = [];
  // Everything rendered so far, per output channel.
  readonly output: number[][];
  handle: (event: EngineEvent) => void = () => {};
  private frame = 0;

  constructor(
    sampleRate: number,
    private readonly outputs = 2,
  ) {
    this.sampleRate = sampleRate;
    this.output = Array.from({ length: outputs }, () => []);
    this.mixer = new Mixer((event) => {
      if (event.type === "recycle") return;
      this.events.push(event);
      this.handle(event);
    });
  }

  send = (command: EngineCommand) => {
    this.commands.push(command);
    this.mixer.handle(command);
  };

  resume(): Promise<void> {
    this.resumed++;
    return Promise.resolve();
  }

  // Describes the lanes to the mixer and hands it every page but `withhold`.
  feed(lanes: FakeLane[], pageFrames: number, fadeFrames: number, withhold: (lane: number, index: number) => boolean = () => false) {
    const setups: LaneSetup[] = lanes.map(({ lane, samples, channels, bits, mix }) => ({
      lane,
      format: samples instanceof Int16Array ? "s16" : samples instanceof Int32Array ? "s32" : "f32",
      scale: samples instanceof Float32Array ? 1 : 2 ** -(bits - 1),
      channels,
      frames: samples.length / channels,
      pageFrames,
      ...(mix ? { mix } : {}),
    }));
    this.send({ type: "lanes", lanes: setups, fadeFrames, outputs: this.outputs });
    for (const { lane, samples, channels } of lanes) {
      const frames = samples.length / channels;
      for (let index = 0; index * pageFrames < frames; index++) {
        if (!withhold(lane, index)) this.page(lane, samples, channels, pageFrames, index);
      }
    }
  }

  page(lane: number, samples: FakeLane["samples"], channels: number, pageFrames: number, index: number) {
    const part = samples.slice(index * pageFrames * channels, (index + 1) * pageFrames * channels);
    this.send({ type: "page", lane, index, buffer: part.buffer as ArrayBuffer, frames: part.length / channels });
  }

  // Renders whole quanta until the clock reaches t seconds.
  runTo(t: number) {
    while (this.frame < Math.round(t * this.sampleRate)) {
      const out = Array.from({ length: this.outputs }, () => new Float32Array(QUANTUM));
      this.mixer.render(out, this.frame);
      out.forEach((channel, c) => this.output[c].push(...channel));
      this.frame += QUANTUM;
      this.currentTime = this.frame / this.sampleRate;
    }
  }
}
