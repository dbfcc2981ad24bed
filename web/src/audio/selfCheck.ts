// Lane-alignment self-check for a program driving the browser from outside,
// installed as `window.__quellmarkSync` before the page renders.
//   runSelfCheck(input: SelfCheckInput) -> Promise<SelfCheckReport>
// Renders offline only: it never touches the page's audio context or the
// session, and applies no thresholds; the caller judges the report.

import {
  CORRELATION_MAX_LAG,
  crossCorrelate,
  identityEntry,
  type CorrelationReport,
  type IdentityEntry,
} from "../lib/correlation";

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

function base64Bytes(text: string): ArrayBuffer {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

// A mono fixture is heard on both output channels, so its channel 0 stands in.
function channelOf(buffer: AudioBuffer, ch: number): Float32Array {
  return buffer.getChannelData(Math.min(ch, buffer.numberOfChannels - 1));
}

async function renderMix(
  input: SelfCheckInput,
  lanes: { a: AudioBuffer; b: AudioBuffer; src: AudioBuffer },
  gains: LaneGainSet,
): Promise<AudioBuffer> {
  const ctx = new OfflineAudioContext(2, input.FRAMES, input.SR);
  const t1 = input.SWITCH_SAMPLE / input.SR;
  const t2 = (input.SWITCH_SAMPLE + input.FADE_SAMPLES) / input.SR;
  const play = (buffer: AudioBuffer): GainNode => {
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    const gain = ctx.createGain();
    source.connect(gain);
    gain.connect(ctx.destination);
    source.start(0);
    return gain;
  };
  const a = play(lanes.a).gain;
  a.setValueAtTime(gains.a, 0);
  a.setValueAtTime(gains.a, t1);
  a.linearRampToValueAtTime(0, t2);
  const b = play(lanes.b).gain;
  b.setValueAtTime(0, 0);
  b.setValueAtTime(0, t1);
  b.linearRampToValueAtTime(gains.b, t2);
  play(lanes.src).gain.setValueAtTime(gains.src, 0);
  return ctx.startRendering();
}

function mixReport(
  input: SelfCheckInput,
  lanes: { a: AudioBuffer; b: AudioBuffer; src: AudioBuffer },
  gains: LaneGainSet,
  rendered: AudioBuffer,
): MixReport {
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
    correlation: crossCorrelate(mixed, lanes.b.getChannelData(0), from, count, CORRELATION_MAX_LAG),
  };
  if (gains.src !== 0) {
    report.sourceCorrelation = crossCorrelate(mixed, lanes.src.getChannelData(0), from, count, CORRELATION_MAX_LAG);
  }
  return report;
}

export async function runSelfCheck(input: SelfCheckInput): Promise<SelfCheckReport> {
  const decodeContext = new OfflineAudioContext(2, input.FRAMES, input.SR);
  const decodeInfo: Record<string, DecodeInfo> = {};
  const decoded = new Map<string, AudioBuffer>();
  for (const [name, text] of Object.entries(input.fixtures)) {
    try {
      const buffer = await decodeContext.decodeAudioData(base64Bytes(text));
      decoded.set(name, buffer);
      decodeInfo[name] = { length: buffer.length, sampleRate: buffer.sampleRate, channels: buffer.numberOfChannels };
    } catch (error) {
      decodeInfo[name] = { error: String(error) };
    }
  }
  if (REQUIRED.some((name) => !decoded.has(name))) return { decodeInfo, renderSkipped: true };

  const lanes = { a: decoded.get("a.wav")!, b: decoded.get("b.wav")!, src: decoded.get("src.wav")! };
  const rendered = await Promise.all(MIXES.map((gains) => renderMix(input, lanes, gains)));
  const [first, attenuated, threeLane] = MIXES.map((gains, i) => mixReport(input, lanes, gains, rendered[i]));
  return { decodeInfo, ...first, attenuated, threeLane };
}
