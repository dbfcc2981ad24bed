// The browser wiring of the playback engine: the page worker that fetches
// pages, the audio context at the session's rate, the one AudioWorklet and
// the relay between them, the pictures and the readiness for drivers.
//   startPlayback(lanes, gains, started) -> Playback, or throws with the load error's text
//   earlyStart()                         the early start the page's first script left, or one begun now

import { News, type NewsMap } from "../lib/core/news";
import type { PageFormat } from "../lib/core/pcmFormat";
import type { DifferenceRequest, WorkerRequest } from "../lib/messages/pageMessages";
import { MeterFeed } from "../lib/engine/laneMeters";
import type { LaneLabel } from "../lib/core/lanes";
import type { TimeWindow } from "../lib/core/timeWindow";
import { PlaybackEngine, type LaneGains, type Send } from "./playbackEngine";
import { AnalysisClient } from "./analysisClient";
import { LANE_IDS, startEarly, type EarlyStart } from "./earlyStart";
import { probeDeviceRate, sessionContext, startWorklet } from "./engineContext";
import { LaneFailure, relayWorkerReplies, relayWorkletEvents, WorkletOutbox } from "./pageWorkerRelay";
import { EMPTY_VIEWS, PictureStore, type PictureKey, type PictureState } from "./pictureStore";
import type { DepthBlocks } from "./depthBlocks";
import { Readiness } from "./readiness";
import { ViewPages, type Samples } from "./viewPages";
import { labelsByLane, type LaneSource } from "./laneSource";
import workerUrl from "../worker/page-worker.ts?worker&url";
import workletUrl from "../worklet/engine-worklet.ts?worker&url";

export { EMPTY_VIEWS, LANE_IDS, LaneFailure };
export type { DepthBlocks, LaneSource, PictureState };
export type { Term } from "../lib/engine/mixer";

export interface Playback {
  engine: PlaybackEngine;
  context: AudioContext;
  formats: Partial<Record<LaneLabel, PageFormat>>;
  // The output device's rate: 0 until read, shortly after the engine starts.
  readonly deviceRate: number;
  deviceRateKnown: Promise<number>;
  // Pictures: per lane label, and "difference".
  pictures: Map<PictureKey, PictureState>;
  readonly depth: DepthBlocks | null;
  samples(label: LaneLabel, from: number, to: number): Samples | null;
  // Channel 0 of the difference a request forms, timeline frames from..to,
  // from the same pages; null while they are fetched.
  differenceSamples(request: DifferenceRequest, from: number, to: number): Samples | null;
  // Starts the background pass that builds every lane's fit pictures (and
  // measures the loudness the program did not give). It takes a core for a
  // second or more, so the page starts it once the workbench has shown;
  // further calls do nothing.
  startPictures(): void;
  requestDifference(request: Omit<DifferenceRequest, "generation"> | null): number;
  sendWant(window: TimeWindow | null): void;
  // For a driver such as a test or the benchmark (the hidden engine-state element).
  readiness: Readiness;
  // "pictures": pictures, pages for the pictures, or page readiness changed;
  // "failure": a lane can no longer play, with the text that says so.
  on<Name extends keyof PlaybackNews>(name: Name, listener: (...args: PlaybackNews[Name]) => void): void;
  off<Name extends keyof PlaybackNews>(name: Name, listener: (...args: PlaybackNews[Name]) => void): void;
  // The meters' latest readings (the output's and every lane's, about ten a
  // second) and each lane's integrated loudness from the background pass.
  meters: MeterFeed;
  // Clears a lane's clip light, or the output's without a label; returns the
  // request's number, which readings carry once the audio thread has handled it.
  clearClip(label?: LaneLabel): number;
  // Spectra and spectrograms computed by the page worker.
  analysis: AnalysisClient;
}

// The early start that the page's first script left, or one begun now
// (where no such script ran, as under the development server, or where it
// has not run yet: it then finds this one and starts nothing).
export function earlyStart(): EarlyStart {
  window.__quellmarkEarly ??= startEarly({ worker: workerUrl, worklet: workletUrl });
  return window.__quellmarkEarly;
}

// `started` has the worker, and usually the context, on their way already.
// The parts that take the worker's replies exist before its first reply;
// the engine once every lane's format is known.
export async function startPlayback(lanes: LaneSource[], gains: LaneGains, started: EarlyStart): Promise<Playback> {
  const toWorker = (request: WorkerRequest, transfer: Transferable[] = []) => started.worker.postMessage(request, transfer);
  const news = new News<PlaybackNews>();
  const changed = () => news.tell("pictures");
  const formats: Partial<Record<LaneLabel, PageFormat>> = {};
  const worklet = new WorkletOutbox();
  const pictures = new PictureStore(lanes, toWorker, changed);
  const readiness = new Readiness(pictures, changed);
  const viewPages = new ViewPages(formats, labelsByLane(lanes), toWorker, changed);
  const meters = new MeterFeed();
  const analysis = new AnalysisClient(toWorker, changed);
  // A lane that can no longer play ends playback: the transport stops
  // rather than wait for pages that will not come.
  let engine: PlaybackEngine | null = null;
  const failed = (text: string) => {
    engine?.stop(false);
    news.tell("failure", text);
  };
  const formatsKnown = relayWorkerReplies(started, lanes, { formats, worklet, pictures, viewPages, readiness, meters, analysis, failed });
  started.open(lanes);
  try {
    await formatsKnown;
  } catch (error) {
    void started.context.then((context) => context?.close()).catch(() => {});
    throw error;
  }

  const context = await sessionContext(started, formats.A!.rate);
  const node = startWorklet(context, lanes, formats, gains);
  const send: Send = (command, transfer = []) => node.port.postMessage(command, transfer);
  worklet.connect(send);
  readiness.connect(send);
  const engineLanes = lanes.map(({ label }) => ({ label, lane: LANE_IDS[label], frames: formats[label]!.laneFrames }));
  engine = new PlaybackEngine({ ctx: context, send, lanes: engineLanes, gains });
  relayWorkletEvents(node.port, lanes, { toWorker, meters, readiness, engine });

  return playbackOf({ engine, context, formats, send, toWorker, pictures, viewPages, readiness, meters, analysis, news });
}

// What the playback tells its subscribers.
export interface PlaybackNews extends NewsMap {
  pictures: [];
  failure: [text: string];
}

interface PlaybackParts {
  news: News<PlaybackNews>;
  engine: PlaybackEngine;
  context: AudioContext;
  formats: Partial<Record<LaneLabel, PageFormat>>;
  send: Send;
  toWorker(request: WorkerRequest): void;
  pictures: PictureStore;
  viewPages: ViewPages;
  readiness: Readiness;
  meters: MeterFeed;
  analysis: AnalysisClient;
}

// The pages the worker holds follow the playhead: every move of the engine
// sends them again, with the window last shown.
function playbackOf(parts: PlaybackParts): Playback {
  const { engine, send, toWorker, pictures, viewPages, readiness } = parts;
  const device = probeDeviceRate();
  let shownWindow: TimeWindow | null = null;
  let clearSeq = 0;
  const playback: Playback = {
    engine,
    context: parts.context,
    formats: parts.formats,
    get deviceRate() {
      return device.rate;
    },
    deviceRateKnown: device.known,
    pictures: pictures.pictures,
    get depth() {
      return pictures.depth;
    },
    samples: (label, from, to) => viewPages.samples(label, from, to),
    differenceSamples: (request, from, to) => viewPages.differenceSamples(request, from, to),
    startPictures: () => pictures.start(),
    requestDifference: (request) => pictures.requestDifference(request),
    sendWant(window) {
      shownWindow = window;
      toWorker({ type: "want", want: engine.want(window) });
    },
    readiness,
    on: (name, listener) => parts.news.on(name, listener),
    off: (name, listener) => parts.news.off(name, listener),
    meters: parts.meters,
    clearClip(label) {
      send({ type: "clearClip", seq: ++clearSeq, lane: label === undefined ? undefined : LANE_IDS[label] });
      return clearSeq;
    },
    analysis: parts.analysis,
  };
  engine.on("moved", () => playback.sendWant(shownWindow));
  playback.sendWant(null);
  return playback;
}
