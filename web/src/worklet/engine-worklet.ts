// The page's one AudioWorklet: every lane is played by the Mixer from pages
// that arrive on the node's port, together with every command. Commands and
// pages share that one port: with a second port for pages, silent quanta
// appeared, the two queues being served at different moments.

import { ENGINE_PROCESSOR, Mixer, type EngineCommand, type EngineEvent } from "../lib/engine/mixer";
import { isMeterCommand, MeterBank } from "../lib/engine/laneMeters";

// The worklet scope's globals, which the DOM typings do not describe.
declare const currentFrame: number;
declare const sampleRate: number;
declare function registerProcessor(name: string, processor: unknown): void;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}

class EngineProcessor extends AudioWorkletProcessor {
  private readonly mixer: Mixer;
  // Metered here, on exactly what is played (after every gain), rather than
  // from an analyser's snapshots, which skip samples between reads; every
  // lane beside the output.
  private readonly meters: MeterBank;

  constructor() {
    super();
    const post = (event: EngineEvent, transfer?: Transferable[]) => this.port.postMessage(event, transfer ?? []);
    this.mixer = new Mixer(post);
    this.meters = new MeterBank(sampleRate, (report) => post({ type: "meters", report }));
    this.port.onmessage = (message: MessageEvent<EngineCommand>) => {
      if (isMeterCommand(message.data)) this.meters.handle(message.data);
      else this.mixer.handle(message.data);
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    this.mixer.render(outputs[0], currentFrame);
    this.meters.push(outputs[0], this.mixer);
    return true;
  }
}

registerProcessor(ENGINE_PROCESSOR, EngineProcessor);
