// The browser wiring of the playback engine: the page worker that fetches
// pages, the audio context at the session's rate, the one AudioWorklet and
// the relay between them. The page owns the worklet's only port, so pages
// from the worker and commands from the engine reach the audio thread in
// one queue.
//   startPlayback(lanes, gains, started) -> Playback, or throws with the load error's text

import { requestFailed } from "../lib/session/serverWatch";
import { crossfadeFrames, ENGINE_PROCESSOR, type EngineCommand, type EngineEvent, type Term } from "../lib/engine/mixer";
import type { DepthRun, DifferenceRequest, WorkerReply, WorkerRequest } from "../lib/messages/pageMessages";
import { damagedText } from "../lib/messages/pageMessages";
import { PAGE_FRAMES, sampleScale, type PageFormat } from "../lib/core/pcmFormat";
import { Pyramid, PYRAMID_BLOCK } from "../lib/dsp/pyramid";
import type { MeterReading } from "../lib/dsp/meters";
import { MeterFeed } from "../lib/engine/laneMeters";
import { VIEW_COLUMNS, type LaneViews } from "../lib/views/laneViews";
import type { LaneLabel } from "../lib/core/lanes";
import { PlaybackEngine, type LaneGains } from "./playbackEngine";
import type { TimeWindow } from "../lib/core/timeWindow";
import { AnalysisClient } from "./analysisClient";
import { LANE_IDS, startEarly, type DocumentLane, type EarlyStart } from "./earlyStart";
import workerUrl from "../worker/page-worker.ts?worker&url";
import workletUrl from "../worklet/engine-worklet.ts?worker&url";

// What a lane with no samples yet draws: silence in every column.
export const EMPTY_VIEWS: LaneViews = { peaks: { min: new Float32Array(VIEW_COLUMNS), max: new Float32Array(VIEW_COLUMNS) }, loudness: new Float32Array(VIEW_COLUMNS) };

// A failure that already carries its whole text, naming the lane and its file.
export class LaneFailure extends Error {}

export { LANE_IDS };

export interface LaneSource extends DocumentLane {
  // Whether the page measures the lane's integrated loudness (the program
  // has not given it).
  measureLoudness: boolean;
}

// One lane's (or the difference's) pictures as they fill in.
export interface PictureState {
  views: LaneViews;
  pyramid: Pyramid;
  frames: number;
  done: boolean;
  generation: number;
  // For the difference: the request it answers (which shifts, which gains).
  request?: DifferenceRequest;
}

export interface DepthBlocks {
  difference: Float64Array;
  reference: Float64Array;
  nonzero: Uint8Array;
  samples: Float64Array;
  filled: number;
}

export interface Playback {
  engine: PlaybackEngine;
  context: AudioContext;
  formats: Partial<Record<LaneLabel, PageFormat>>;
  // The output device's rate: 0 until read, shortly after the engine starts.
  deviceRate: number;
  deviceRateKnown: Promise<number>;
  // Pictures: per lane label, and "difference".
  pictures: Map<LaneLabel | "difference", PictureState>;
  depth: DepthBlocks | null;
  samples(label: LaneLabel, from: number, to: number): { base: number; data: Float32Array } | null;
  // Channel 0 of the difference a request forms, timeline frames from..to,
  // from the same pages; null while they are fetched.
  differenceSamples(request: DifferenceRequest, from: number, to: number): { base: number; data: Float32Array } | null;
  // Starts the background pass that builds every lane's fit pictures (and
  // measures the loudness the program did not give). It takes a core for a
  // second or more, so the page starts it once the workbench has shown;
  // further calls do nothing.
  startPictures(): void;
  requestDifference(request: Omit<DifferenceRequest, "generation"> | null): number;
  sendWant(window: TimeWindow | null): void;
  // Whether the worklet holds every page the worker means it to hold.
  pagesReady(): boolean;
  // Whether every lane's fit pictures (and the difference's, once asked for) are complete.
  picturesDone(): boolean;
  // Called when pictures, pages for the pictures, or page readiness change.
  onPictures: (() => void) | null;
  onFailure: ((text: string) => void) | null;
  // The meters' latest readings (the output's and every lane's, about ten a
  // second) and each lane's integrated loudness from the background pass.
  meters: MeterFeed;
  // Clears a lane's clip light, or the output's without a label; returns the
  // request's number, which readings carry once the audio thread has handled it.
  clearClip(label?: LaneLabel): number;
  // Spectra and spectrograms computed by the page worker.
  analysis: AnalysisClient;
}

const PROGRESS_EVERY_MS = 250;

// Pages kept on the page's side for drawing zoomed windows, per lane.
const VIEW_PAGES_KEPT = 24;

// "Could not decode lane B (mix.wav): …", or the damaged copy's own sentence.
function laneFailureText(lane: LaneSource, reply: Extract<WorkerReply, { type: "failed" }>): string {
  if (reply.failure === "damaged") return damagedText(lane.label);
  return `Could not ${reply.failure} lane ${lane.label}${lane.name ? ` (${lane.name})` : ""}: ${reply.text}`;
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

// The early start that the page's first script left, or one begun now
// (where no such script ran, as under the development server, or where it
// has not run yet: it then finds this one and starts nothing).
export function earlyStart(): EarlyStart {
  window.__quellmarkEarly ??= startEarly({ worker: workerUrl, worklet: workletUrl });
  return window.__quellmarkEarly;
}

// `started` has the worker, and usually the context, on their way already.
export async function startPlayback(lanes: LaneSource[], gains: LaneGains, started: EarlyStart): Promise<Playback> {
  const worker = started.worker;
  const labelOf = new Map(lanes.map(({ label }) => [LANE_IDS[label], label]));
  const toWorker = (request: WorkerRequest, transfer: Transferable[] = []) => worker.postMessage(request, transfer);
  const formats: Partial<Record<LaneLabel, PageFormat>> = {};
  // Pages that arrive before the worklet exists wait here, in order.
  let toWorklet: ((command: EngineCommand, transfer?: Transferable[]) => void) | null = null;
  const early: { command: EngineCommand; transfer: Transferable[] }[] = [];
  const viewPages = new Map<number, Map<number, Float32Array>>();
  const asked = new Set<string>();
  let playback: Playback | null = null;
  const analysis = new AnalysisClient(toWorker, () => playback?.onPictures?.());
  let differenceGeneration = 0;
  let differenceRequest: DifferenceRequest | undefined;
  let shownWindow: TimeWindow | null = null;
  // A pass's progress is shown a few times a second and at its end:
  // redrawing every display at each stretch cost the page's thread more
  // than the pass cost the worker.
  let progressAt = -Infinity;
  let progressTimer: ReturnType<typeof setTimeout> | null = null;
  const progressed = (done: boolean) => {
    const now = performance.now();
    if (done || now - progressAt >= PROGRESS_EVERY_MS) {
      if (progressTimer !== null) clearTimeout(progressTimer);
      progressTimer = null;
      progressAt = now;
      playback?.onPictures?.();
    } else if (progressTimer === null) {
      progressTimer = setTimeout(() => progressed(true), PROGRESS_EVERY_MS - (now - progressAt));
    }
  };
  let pagesReady = false;
  let picturesStarted = false;
  let workerIdle = false;
  let pingSeq = 0;
  let clearSeq = 0;
  const meters = new MeterFeed();
  let resolveFormats: () => void = () => {};
  let rejectFormats: (error: Error) => void = () => {};
  const formatsKnown = new Promise<void>((resolve, reject) => {
    resolveFormats = resolve;
    rejectFormats = reject;
  });

  started.listen((reply) => {
    switch (reply.type) {
      case "format": {
        formats[labelOf.get(reply.lane)!] = reply.format;
        if (lanes.every(({ label }) => formats[label])) resolveFormats();
        return;
      }
      case "page": {
        const command: EngineCommand = { type: "page", lane: reply.lane, index: reply.index, buffer: reply.buffer, frames: reply.frames };
        if (toWorklet) toWorklet(command, [reply.buffer]);
        else early.push({ command, transfer: [reply.buffer] });
        return;
      }
      case "evict": {
        const command: EngineCommand = { type: "evict", lane: reply.lane, index: reply.index };
        if (toWorklet) toWorklet(command);
        else early.push({ command, transfer: [] });
        return;
      }
      case "failed": {
        const text = laneFailureText(lanes.find(({ label }) => LANE_IDS[label] === reply.lane)!, reply);
        rejectFormats(new LaneFailure(text));
        if (reply.failure === "fetch") requestFailed();
        playback?.onFailure?.(text);
        return;
      }
      case "views": {
        if (!playback) return;
        const key = reply.key === "difference" ? "difference" : labelOf.get(reply.key)!;
        // A pass from before compensation changed draws nothing.
        if (key === "difference" && reply.generation !== differenceGeneration) return;
        let state = playback.pictures.get(key);
        if (!state || state.generation !== reply.generation || state.frames !== reply.frames) {
          state = { views: reply.views ?? EMPTY_VIEWS, pyramid: new Pyramid(reply.frames), frames: reply.frames, done: false, generation: reply.generation, request: key === "difference" ? differenceRequest : undefined };
          playback.pictures.set(key, state);
          if (key === "difference") playback.depth = null;
        }
        state.pyramid.add(reply.blocks);
        playback.pictures.set(key, { ...state, views: reply.views ?? state.views, done: reply.done });
        if (reply.depth) addDepth(playback, reply.depth, reply.frames);
        progressed(reply.done);
        return;
      }
      case "idle": {
        // Ready once the worklet has taken every page sent before this.
        pagesReady = false;
        workerIdle = reply.idle;
        if (reply.idle && toWorklet) toWorklet({ type: "ping", seq: ++pingSeq });
        playback?.onPictures?.();
        return;
      }
      case "loudness":
        meters.setIntegrated(labelOf.get(reply.lane)!, reply.lufs);
        return;
      case "viewPage": {
        let pages = viewPages.get(reply.lane);
        if (!pages) viewPages.set(reply.lane, (pages = new Map()));
        pages.set(reply.index, reply.channel);
        asked.delete(`${reply.lane}/${reply.index}`);
        while (pages.size > VIEW_PAGES_KEPT) pages.delete(pages.keys().next().value!);
        playback?.onPictures?.();
        return;
      }
      case "spectrum":
      case "spectrogram":
        analysis.handle(reply);
        return;
    }
  });
  started.open(lanes);
  try {
    await formatsKnown;
  } catch (error) {
    void started.context.then((context) => context?.close()).catch(() => {});
    throw error;
  }

  // Lane A's rate is the session's: the browser then converts only the
  // final mix to the device, once, for every lane alike.
  const rate = formats.A!.rate;
  let context = await started.context;
  if (!context || context.sampleRate !== rate) {
    void context?.close().catch(() => {});
    await started.output;
    context = await started.makeContext(rate);
  }
  const node = new AudioWorkletNode(context, ENGINE_PROCESSOR, { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
  node.connect(context.destination);
  const send = (command: EngineCommand, transfer: Transferable[] = []) => node.port.postMessage(command, transfer);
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
  toWorklet = send;
  for (const { command, transfer } of early.splice(0)) send(command, transfer);
  if (workerIdle) send({ type: "ping", seq: ++pingSeq });

  const engine = new PlaybackEngine({
    ctx: context,
    send,
    lanes: lanes.map(({ label }) => ({ label, lane: LANE_IDS[label], frames: formats[label]!.laneFrames })),
    gains,
  });
  node.port.onmessage = (event: MessageEvent<EngineEvent>) => {
    const message = event.data;
    if (message.type === "recycle") toWorker({ type: "recycle", buffer: message.buffer }, [message.buffer]);
    else if (message.type === "meters") {
      const byLabel: Partial<Record<LaneLabel, MeterReading>> = {};
      for (const [lane, reading] of Object.entries(message.report.lanes)) {
        const label = labelOf.get(Number(lane));
        if (label) byLabel[label] = reading;
      }
      meters.publish(message.report.output, byLabel);
    }
    else if (message.type === "pong") {
      if (message.seq === pingSeq) {
        pagesReady = true;
        playback?.onPictures?.();
      }
    } else engine.handle(message);
  };

  playback = {
    engine,
    context,
    formats,
    deviceRate: 0,
    deviceRateKnown: new Promise((resolve) => {
      setTimeout(() => {
        if (playback) playback.deviceRate = deviceRate();
        resolve(playback?.deviceRate ?? 0);
      }, DEVICE_PROBE_DELAY_MS);
    }),
    pictures: new Map(),
    depth: null,
    samples(label, from, to) {
      const lane = LANE_IDS[label];
      const format = formats[label];
      if (!format) return null;
      const start = Math.max(0, from);
      const end = Math.min(format.laneFrames, to);
      if (end <= start) return { base: start, data: new Float32Array(0) };
      const first = Math.floor(start / PAGE_FRAMES);
      const last = Math.floor((end - 1) / PAGE_FRAMES);
      const pages = viewPages.get(lane);
      const missing: number[] = [];
      for (let index = first; index <= last; index++) if (!pages?.has(index)) missing.push(index);
      if (missing.length > 0) {
        const wanted = missing.filter((index) => !asked.has(`${lane}/${index}`));
        wanted.forEach((index) => asked.add(`${lane}/${index}`));
        if (wanted.length > 0) toWorker({ type: "viewPages", lane, indices: wanted });
        return null;
      }
      const data = new Float32Array(end - start);
      for (let index = first; index <= last; index++) {
        const page = pages!.get(index)!;
        const pageStart = index * PAGE_FRAMES;
        const from = Math.max(start, pageStart);
        const to = Math.min(end, pageStart + page.length);
        data.set(page.subarray(from - pageStart, to - pageStart), from - start);
      }
      return { base: start, data };
    },
    differenceSamples(request, from, to) {
      const start = Math.max(0, Math.floor(from));
      const end = Math.max(start, Math.ceil(to));
      const a = this.samples(labelOf.get(request.a)!, start + request.shiftA.frames, end + request.shiftA.frames);
      const b = this.samples(labelOf.get(request.b)!, start + request.shiftB.frames, end + request.shiftB.frames);
      if (!a || !b) return null;
      const data = new Float32Array(end - start);
      const heardA = Math.fround(request.gainA * request.shiftA.polarity);
      const heardB = Math.fround(request.gainB * request.shiftB.polarity);
      for (let i = 0; i < data.length; i++) {
        const at = start + i;
        const j = at + request.shiftA.frames - a.base;
        const k = at + request.shiftB.frames - b.base;
        const x = j >= 0 && j < a.data.length ? Math.fround(a.data[j] * heardA) : 0;
        const y = k >= 0 && k < b.data.length ? Math.fround(b.data[k] * heardB) : 0;
        data[i] = x - y;
      }
      return { base: start, data };
    },
    startPictures() {
      if (picturesStarted) return;
      picturesStarted = true;
      toWorker({
        type: "pictures",
        lanes: lanes.map(({ label }) => LANE_IDS[label]),
        loudness: lanes.filter(({ measureLoudness }) => measureLoudness).map(({ label }) => LANE_IDS[label]),
      });
      if (differenceGeneration > 0) toWorker({ type: "difference", request: differenceRequest ?? null });
    },
    requestDifference(request) {
      differenceGeneration++;
      // The old difference is not what Δ now plays.
      this.pictures.delete("difference");
      this.depth = null;
      differenceRequest = request ? { ...request, generation: differenceGeneration } : undefined;
      // Asked for before the lanes' pass has started, the difference's pass
      // starts with it: the two read the same stretches of A and B together,
      // each fetched once, only while they keep pace.
      if (picturesStarted) toWorker({ type: "difference", request: differenceRequest ?? null });
      this.onPictures?.();
      return differenceGeneration;
    },
    sendWant(window) {
      shownWindow = window;
      toWorker({ type: "want", want: engine.want(window) });
    },
    pagesReady: () => pagesReady,
    picturesDone() {
      return lanes.every(({ label }) => this.pictures.get(label)?.done) && (differenceGeneration === 0 || this.pictures.get("difference")?.done === true);
    },
    onPictures: null,
    onFailure: null,
    meters,
    clearClip(label) {
      send({ type: "clearClip", seq: ++clearSeq, lane: label === undefined ? undefined : LANE_IDS[label] });
      return clearSeq;
    },
    analysis,
  };
  engine.on("moved", () => playback?.sendWant(shownWindow));
  playback.sendWant(null);
  return playback;
}

// Sized once for the difference's whole length (`frames`): grown by
// doubling, an hour's blocks came to 25 MiB held and as much again copied.
function addDepth(playback: Playback, run: DepthRun, frames: number) {
  const needed = run.from + run.nonzero.length;
  let depth = playback.depth;
  if (!depth || depth.difference.length < needed) {
    const size = Math.max(needed, Math.ceil(frames / PYRAMID_BLOCK));
    const grown: DepthBlocks = { difference: new Float64Array(size), reference: new Float64Array(size), nonzero: new Uint8Array(size), samples: new Float64Array(size), filled: depth?.filled ?? 0 };
    if (depth) {
      grown.difference.set(depth.difference);
      grown.reference.set(depth.reference);
      grown.nonzero.set(depth.nonzero);
      grown.samples.set(depth.samples);
    }
    depth = grown;
  }
  depth.difference.set(run.difference, run.from);
  depth.reference.set(run.reference, run.from);
  depth.nonzero.set(run.nonzero, run.from);
  depth.samples.set(run.samples, run.from);
  depth.filled = Math.max(depth.filled, needed);
  playback.depth = depth;
}

export type { Term };
