// Lane-alignment self-check for a program driving the browser from outside,
// installed as `window.__quellmarkSync` before the page renders.
//   runSelfCheck(input: SelfCheckInput) -> Promise<SelfCheckReport>
// Renders offline only, through the page's own AudioWorklet: it never
// touches the page's audio context or the session, and applies no
// thresholds; the caller judges the report. The fixtures are read as the
// program serves lanes (integer samples), never through the browser's decoder.

import {
  CORRELATION_MAX_LAG,
  crossCorrelate,
  identityEntry,
  type CorrelationReport,
  type IdentityEntry,
} from "../lib/dsp/correlation";
import workletUrl from "../worklet/engine-worklet.ts?worker&url";
import { ENGINE_PROCESSOR, type EngineCommand, type EngineEvent } from "../lib/engine/mixer";
import { PAGE_FRAMES, sampleScale } from "../lib/core/pcmFormat";
import { readWav, type WavSamples } from "../lib/core/wavFile";

export interface SelfCheckInput {
  fixtures: Record<string, string>;
  SR: number;
  FRAMES: number;
  SWITCH_SAMPLE: number;
  FADE_SAMPLES: number;
}

export type DecodeInfo = { length: number; sampleRate: number; channels: number } | { error: string };

export interface MixReport {
  identity: IdentityEntry[];
  correlation: CorrelationReport;
  sourceCorrelation?: CorrelationReport;
}

export type SelfCheckReport =
  | { decodeInfo: Record<string, DecodeInfo>; renderSkipped: true }
  | ({ decodeInfo: Record<string, DecodeInfo> } & MixReport & { attenuated: MixReport; threeLane: MixReport });

interface LaneGainSet {
  a: number;
  b: number;
  src: number;
}

// Powers of two, so every product in the expected mix is exact.
const MIXES: readonly LaneGainSet[] = [
  { a: 1, b: 1, src: 0 },
  { a: 0.5, b: 0.25, src: 0 },
  { a: 0.5, b: 0.25, src: 0.125 },
];

const REQUIRED = ["a.wav", "b.wav", "src.wav"] as const;

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A fixture's channels as the engine plays them: stored sample × 2^−(bits−1).
function channelsOf(wav: WavSamples): Float32Array[] {
  const scale = sampleScale(wav);
  return Array.from({ length: wav.channels }, (_, c) => {
    const channel = new Float32Array(wav.frames);
    for (let i = 0; i < wav.frames; i++) channel[i] = wav.samples[i * wav.channels + c] * scale;
    return channel;
  });
}

// A mono fixture is heard on both output channels, so its channel 0 stands in.
function channelOf(channels: Float32Array[], ch: number): Float32Array {
  return channels[Math.min(ch, channels.length - 1)];
}

type Lanes = { a: WavSamples; b: WavSamples; src: WavSamples };
const LANE = { a: 0, b: 1, src: 2 } as const;

// The page's own engine in an offline context: the three fixtures as lanes
// of the same worklet, a heard first, b faded in on SWITCH_SAMPLE over
// FADE_SAMPLES (equal gain: a straight line), src mixed throughout.
async function renderMix(input: SelfCheckInput, lanes: Lanes, gains: LaneGainSet): Promise<AudioBuffer> {
  const ctx = new OfflineAudioContext(2, input.FRAMES, input.SR);
  await ctx.audioWorklet.addModule(workletUrl);
  const node = new AudioWorkletNode(ctx, ENGINE_PROCESSOR, { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
  node.connect(ctx.destination);
  const send = (command: EngineCommand, transfer: Transferable[] = []) => node.port.postMessage(command, transfer);
  send({
    type: "lanes",
    fadeFrames: input.FADE_SAMPLES,
    lanes: (Object.keys(LANE) as (keyof Lanes)[]).map((name) => {
      const wav = lanes[name];
      return { lane: LANE[name], format: wav.format, scale: sampleScale(wav), channels: wav.channels, frames: wav.frames, pageFrames: PAGE_FRAMES };
    }),
  });
  for (const name of Object.keys(LANE) as (keyof Lanes)[]) {
    const wav = lanes[name];
    for (let index = 0; index * PAGE_FRAMES < wav.frames; index++) {
      const page = wav.samples.slice(index * PAGE_FRAMES * wav.channels, (index + 1) * PAGE_FRAMES * wav.channels);
      const frames = page.length / wav.channels;
      send({ type: "page", lane: LANE[name], index, buffer: page.buffer as ArrayBuffer, frames }, [page.buffer as ArrayBuffer]);
    }
  }
  send({ type: "voice", terms: [{ lane: LANE.a, gain: gains.a }], at: 0, shape: "gain" });
  send({ type: "bed", terms: gains.src !== 0 ? [{ lane: LANE.src, gain: gains.src }] : [] });
  send({ type: "end", frames: input.FRAMES });
  send({ type: "play", seq: 1, from: 0 });
  send({ type: "voice", terms: [{ lane: LANE.b, gain: gains.b }], at: input.SWITCH_SAMPLE, shape: "gain" });
  // Every command has reached the audio thread before the first quantum.
  await new Promise<void>((resolve) => {
    node.port.onmessage = (event: MessageEvent<EngineEvent>) => {
      if (event.data.type === "pong") resolve();
    };
    send({ type: "ping", seq: 1 });
  });
  return ctx.startRendering();
}

function mixReport(input: SelfCheckInput, lanes: Record<keyof Lanes, Float32Array[]>, gains: LaneGainSet, rendered: AudioBuffer): MixReport {
  const identity = [0, 1].map((ch) =>
    identityEntry(
      ch,
      rendered.getChannelData(ch),
      { lane: channelOf(lanes.a, ch), gain: gains.a, src: channelOf(lanes.src, ch), srcGain: gains.src },
      { lane: channelOf(lanes.b, ch), gain: gains.b, src: channelOf(lanes.src, ch), srcGain: gains.src },
      input.SWITCH_SAMPLE,
      input.FADE_SAMPLES,
    ),
  );
  // Past the ramp with a lag's margin on both sides, so every lag reads
  // samples of the settled mix.
  const from = input.SWITCH_SAMPLE + input.FADE_SAMPLES + CORRELATION_MAX_LAG;
  const count = input.FRAMES - from - CORRELATION_MAX_LAG;
  const mixed = rendered.getChannelData(0);
  const report: MixReport = {
    identity,
    correlation: crossCorrelate(mixed, lanes.b[0], from, count, CORRELATION_MAX_LAG),
  };
  if (gains.src !== 0) {
    report.sourceCorrelation = crossCorrelate(mixed, lanes.src[0], from, count, CORRELATION_MAX_LAG);
  }
  return report;
}

export async function runSelfCheck(input: SelfCheckInput): Promise<SelfCheckReport> {
  const decodeInfo: Record<string, DecodeInfo> = {};
  const decoded = new Map<string, WavSamples>();
  for (const [name, text] of Object.entries(input.fixtures)) {
    let wav: WavSamples | string;
    try {
      wav = readWav(base64Bytes(text));
    } catch (error) {
      wav = String(error);
    }
    if (typeof wav === "string") {
      decodeInfo[name] = { error: wav };
      continue;
    }
    decoded.set(name, wav);
    decodeInfo[name] = { length: wav.frames, sampleRate: wav.sampleRate, channels: wav.channels };
  }
  if (REQUIRED.some((name) => !decoded.has(name))) return { decodeInfo, renderSkipped: true };

  const lanes: Lanes = { a: decoded.get("a.wav")!, b: decoded.get("b.wav")!, src: decoded.get("src.wav")! };
  const channels = { a: channelsOf(lanes.a), b: channelsOf(lanes.b), src: channelsOf(lanes.src) };
  const rendered = await Promise.all(MIXES.map((gains) => renderMix(input, lanes, gains)));
  const [first, attenuated, threeLane] = MIXES.map((gains, i) => mixReport(input, channels, gains, rendered[i]));
  return { decodeInfo, ...first, attenuated, threeLane };
}
