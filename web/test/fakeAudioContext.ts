// A recording stand-in for the Web Audio API, for the engine's tests: time
// moves only when a test sets `currentTime` (or through `onStart`, which runs
// after every source start, the way a stalled main thread lets the real clock
// run on between two calls), and every start, stop, gain event and curve
// lands in `log`. It lives with the tests and never reaches the bundle.

import type { AudioBufferLike, AudioContextLike, AudioNodeLike, AudioParamLike, BufferSourceLike, GainNodeLike } from "../src/audio/webAudio";

export interface FakeBuffer extends AudioBufferLike {
  name: string;
}

export type LogEntry =
  | { op: "start"; lane: string; when: number; offset: number; loop: [number, number] | null }
  | { op: "stop"; lane: string }
  | { op: "cancel"; gain: string; time: number }
  | { op: "set"; gain: string; value: number; time: number }
  | { op: "curve"; gain: string; curve: number[]; time: number; duration: number };

export function fakeBuffer(name: string, duration: number): FakeBuffer {
  return { name, duration };
}

class FakeParam implements AudioParamLike {
  value = 1;
  constructor(
    private readonly context: FakeAudioContext,
    readonly node: FakeGain,
  ) {}
  cancelScheduledValues(time: number): void {
    this.context.log.push({ op: "cancel", gain: this.node.lane, time });
  }
  setValueAtTime(value: number, time: number): void {
    this.value = value;
    this.context.log.push({ op: "set", gain: this.node.lane, value, time });
  }
  setValueCurveAtTime(values: Float32Array, time: number, duration: number): void {
    this.value = values[values.length - 1];
    this.context.log.push({ op: "curve", gain: this.node.lane, curve: Array.from(values), time, duration });
  }
}

class FakeNode implements AudioNodeLike {
  connectedTo: AudioNodeLike | null = null;
  connect(destination: AudioNodeLike): void {
    this.connectedTo = destination;
  }
  disconnect(): void {
    this.connectedTo = null;
  }
}

// The engine creates one gain node per lane in lane order; `lane` names it in the log.
export class FakeGain extends FakeNode implements GainNodeLike {
  lane = "?";
  readonly gain: FakeParam;
  constructor(context: FakeAudioContext) {
    super();
    this.gain = new FakeParam(context, this);
  }
}

export class FakeSource extends FakeNode implements BufferSourceLike {
  buffer: FakeBuffer | null = null;
  loop = false;
  loopStart = 0;
  loopEnd = 0;
  onended: ((event: Event) => unknown) | null = null;
  started = false;
  constructor(private readonly context: FakeAudioContext) {
    super();
    context.sources.push(this);
  }
  start(when = 0, offset = 0): void {
    this.started = true;
    this.context.log.push({
      op: "start",
      lane: this.buffer!.name,
      when,
      offset,
      loop: this.loop ? [this.loopStart, this.loopEnd] : null,
    });
    this.context.onStart?.();
  }
  stop(): void {
    if (!this.started) throw new Error("InvalidStateError: cannot stop a source that was never started");
    this.context.log.push({ op: "stop", lane: this.buffer!.name });
  }
  // What the browser does when the buffer runs out.
  end(): void {
    this.onended?.({} as Event);
  }
}

export class FakeAudioContext implements AudioContextLike {
  currentTime = 0;
  sampleRate = 48000;
  baseLatency = 0;
  onStart: (() => void) | null = null;
  readonly destination = new FakeNode();
  readonly log: LogEntry[] = [];
  readonly sources: FakeSource[] = [];
  readonly gainNodes: FakeGain[] = [];
  resumed = 0;
  constructor(private readonly gainLanes: readonly string[] = ["A", "B", "SRC"]) {}
  createGain(): FakeGain {
    const node = new FakeGain(this);
    node.lane = this.gainLanes[this.gainNodes.length] ?? "?";
    this.gainNodes.push(node);
    return node;
  }
  createBufferSource(): FakeSource {
    return new FakeSource(this);
  }
  resume(): Promise<void> {
    this.resumed++;
    return Promise.resolve();
  }
  takeLog(): LogEntry[] {
    return this.log.splice(0, this.log.length);
  }
}
