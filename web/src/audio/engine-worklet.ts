// The page's one AudioWorklet: every lane is played by the Mixer from pages
// that arrive on the node's port, together with every command. Commands and
// pages share that one port: with a second port for pages, silent quanta
// appeared, the two queues being served at different moments.

import { ENGINE_PROCESSOR, Mixer, type EngineCommand, type EngineEvent } from "../lib/mixer";

// The worklet scope's globals, which the DOM typings do not describe.
declare const currentFrame: number;
declare function registerProcessor(name: string, processor: unknown): void;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}

class EngineProcessor extends AudioWorkletProcessor {
  private readonly mixer: Mixer;

  constructor() {
    super();
    this.mixer = new Mixer((event: EngineEvent, transfer?: Transferable[]) => this.port.postMessage(event, transfer ?? []));
    this.port.onmessage = (message: MessageEvent<EngineCommand>) => this.mixer.handle(message.data);
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    this.mixer.render(outputs[0], currentFrame);
    return true;
  }
}

registerProcessor(ENGINE_PROCESSOR, EngineProcessor);
