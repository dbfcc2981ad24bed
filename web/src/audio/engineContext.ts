// The audio context the engine plays in, its one AudioWorklet node, and the
// rate of the output device behind them.
//   sessionContext(started, rate)            the context at the session's rate with the engine's module loaded
//   startWorklet(context, lanes, formats, gains) -> the node, connected and told the lanes
//   downmixNotices(context, lanes, formats)  -> per downmixed lane, "5.1 → stereo downmix"
//   lfeDownmixes(context, lanes, formats, lfe) -> a "mix" command per downmixed lane with an LFE channel
//   probeDeviceRate()                        the device's rate, read shortly after the engine starts

import { crossfadeFrames, ENGINE_PROCESSOR, type EngineCommand } from "../lib/engine/mixer";
import { PAGE_FRAMES, sampleScale, type PageFormat } from "../lib/core/pcmFormat";
import type { LaneLabel } from "../lib/core/lanes";
import type { LaneGains } from "./playbackEngine";
import { downmixMatrix, downmixNotice, hasLfe, outputPlan, type DownmixLfe, type OutputPlan } from "../lib/dsp/downmix";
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

function planFor(context: BaseAudioContext, lanes: readonly { label: LaneLabel }[], formats: Partial<Record<LaneLabel, PageFormat>>): OutputPlan {
  return outputPlan(
    lanes.map(({ label }) => formats[label]!.channels),
    context.destination.maxChannelCount,
  );
}

// What the page names on a lane that is heard downmixed.
export function downmixNotices(context: BaseAudioContext, lanes: readonly { label: LaneLabel }[], formats: Partial<Record<LaneLabel, PageFormat>>): Partial<Record<LaneLabel, string>> {
  const plan = planFor(context, lanes, formats);
  const notices: Partial<Record<LaneLabel, string>> = {};
  lanes.forEach(({ label }, i) => {
    if (plan.downmixed[i]) notices[label] = downmixNotice(formats[label]!.channels);
  });
  return notices;
}

// The downmixes that hear the LFE, or leave it out, for every lane heard
// through one whose layout has an LFE channel: none where no lane is.
export function lfeDownmixes(context: BaseAudioContext, lanes: readonly { label: LaneLabel }[], formats: Partial<Record<LaneLabel, PageFormat>>, lfe: DownmixLfe): EngineCommand[] {
  const plan = planFor(context, lanes, formats);
  return lanes.flatMap(({ label }, i) => {
    const { channels } = formats[label]!;
    return plan.downmixed[i] && hasLfe(channels) ? [{ type: "mix" as const, lane: LANE_IDS[label], mix: downmixMatrix(channels, undefined, lfe) }] : [];
  });
}

// Every lane's format and loudness gain reach the worklet before any page.
// A lane of more than two channels plays on as many outputs when the device
// has them, else downmixed to stereo (lib/dsp/downmix.ts); the destination
// then takes the output's channels as they are, without remixing them.
export function startWorklet(context: AudioContext, lanes: readonly LaneSource[], formats: Partial<Record<LaneLabel, PageFormat>>, gains: LaneGains): AudioWorkletNode {
  const plan = planFor(context, lanes, formats);
  if (plan.outputs > 2) {
    context.destination.channelCount = plan.outputs;
    context.destination.channelInterpretation = "discrete";
  }
  const node = new AudioWorkletNode(context, ENGINE_PROCESSOR, { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [plan.outputs] });
  node.connect(context.destination);
  const send = (command: EngineCommand) => node.port.postMessage(command);
  send({
    type: "lanes",
    fadeFrames: crossfadeFrames(context.sampleRate),
    outputs: plan.outputs,
    lanes: lanes.map(({ label }, i) => {
      const format = formats[label]!;
      const mix = plan.downmixed[i] ? downmixMatrix(format.channels) : undefined;
      return { lane: LANE_IDS[label], format: format.format, scale: sampleScale(format), channels: format.channels, frames: format.laneFrames, pageFrames: PAGE_FRAMES, ...(mix ? { mix } : {}) };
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
