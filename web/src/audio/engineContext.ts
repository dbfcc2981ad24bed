// The audio context the engine plays in, its one AudioWorklet node, and the
// rate of the output device behind them.
//   sessionContext(started, rate)            the context at the session's rate with the engine's module loaded
//   startWorklet(context, lanes, formats, gains) -> the node, connected and told the lanes
//   probeDeviceRate()                        the device's rate, read shortly after the engine starts

import { crossfadeFrames, ENGINE_PROCESSOR, type EngineCommand } from "../lib/engine/mixer";
import { PAGE_FRAMES, sampleScale, type PageFormat } from "../lib/core/pcmFormat";
import type { LaneLabel } from "../lib/core/lanes";
import type { LaneGains } from "./playbackEngine";
import { LANE_IDS, type EarlyStart } from "./earlyStart";
import type { LaneSource } from "./laneSource";

// Lane A's rate is the session's: the browser then converts only the final
// mix to the device, once, for every lane alike. The early start's context
// serves when the document named that rate; else another is made.
export async function sessionContext(started: EarlyStart, rate: number): Promise<AudioContext> {
  let context = await started.context;
  if (!context || context.sampleRate !== rate) {
    void context?.close().catch(() => {});
    await started.output;
    context = await started.makeContext(rate);
  }
  return context;
}

// Every lane's format and loudness gain reach the worklet before any page.
export function startWorklet(context: AudioContext, lanes: readonly LaneSource[], formats: Partial<Record<LaneLabel, PageFormat>>, gains: LaneGains): AudioWorkletNode {
  const node = new AudioWorkletNode(context, ENGINE_PROCESSOR, { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
  node.connect(context.destination);
  const send = (command: EngineCommand) => node.port.postMessage(command);
  send({
    type: "lanes",
    fadeFrames: crossfadeFrames(context.sampleRate),
    lanes: lanes.map(({ label }) => {
      const format = formats[label]!;
      return { lane: LANE_IDS[label], format: format.format, scale: sampleScale(format), channels: format.channels, frames: format.laneFrames, pageFrames: PAGE_FRAMES };
    }),
  });
  const meterGains: Record<number, number> = {};
  for (const { label } of lanes) meterGains[LANE_IDS[label]] = gains[label] ?? 1;
  send({ type: "meterGains", gains: meterGains });
  return node;
}

// The rate the output device runs at: what a context without options
// reports. Read once the engine plays: the probe's constructor holds the
// page's thread 10–30 ms, which the first sound need not wait for.
function deviceRate(): number {
  try {
    const probe = new AudioContext();
    const rate = probe.sampleRate;
    void probe.close?.().catch(() => {});
    return rate;
  } catch {
    return 0;
  }
}

const DEVICE_PROBE_DELAY_MS = 300;

export interface DeviceRate {
  // 0 until read.
  readonly rate: number;
  readonly known: Promise<number>;
}

export function probeDeviceRate(): DeviceRate {
  let rate = 0;
  const known = new Promise<number>((resolve) => {
    setTimeout(() => resolve((rate = deviceRate())), DEVICE_PROBE_DELAY_MS);
  });
  return {
    get rate() {
      return rate;
    },
    known,
  };
}
