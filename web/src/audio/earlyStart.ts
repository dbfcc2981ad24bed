// What the page starts before its own code has finished evaluating: the
// session document's fetch, the page worker (told the lanes the moment the
// document is read, so that it fetches their first pages while the rest of
// the page evaluates and renders), the browser's audio output, and the
// engine's audio context at lane A's rate with the engine's module loading.
// It imports almost nothing: the page's small first script runs it while
// the hundreds of kilobytes behind the workbench are still being compiled
// (about 70 ms on a loaded machine, and as much again to evaluate), and
// leaves it in `window.__quellmarkEarly`.
//   tabToken()               -> the access token from the address or the tab
//   startEarly(urls, token)  -> EarlyStart

import type { LaneLabel } from "../lib/core/lanes";
import type { WorkerReply, WorkerRequest } from "../lib/messages/pageMessages";
import { pairCandidates, type SessionDocument } from "../lib/core/session";
import { chooseToken, withToken, type ProgramFetch } from "../lib/core/credentials";
import { keepTabToken, keptTabToken } from "../lib/session/persistence";

// Where the page worker's and the engine's modules are.
export interface EngineUrls {
  worker: string;
  worklet: string;
}

export const LANE_IDS: Record<LaneLabel, number> = { A: 0, B: 1, SRC: 2 };

// The access token that admits the page's requests, and whether the tab
// keeps it for a reload.
export interface PageToken {
  token: string | null;
  kept: boolean;
}

// Taken from the printed address on the first load and kept in the tab's
// sessionStorage (which no page of another origin, another port included,
// can read or clear), so that a reload is admitted once the address no
// longer shows it.
export function tabToken(): PageToken {
  const token = chooseToken(window.location.search, keptTabToken());
  return { token, kept: token !== null && keepTabToken(token) };
}

export interface EarlyStart {
  // Every request of the page goes through this, carrying the token; the
  // worker is told the token once, with the lanes.
  fetch: ProgramFetch;
  tokenKept: boolean;
  // The answer to GET /session, and its document when it was a success.
  response: Promise<Response>;
  document: Promise<SessionDocument | null>;
  worker: Worker;
  // Settles once the audio output has started (or could not be asked).
  output: Promise<void>;
  // Tells the worker the lanes (once; later calls do nothing).
  open(lanes: DocumentLane[]): void;
  // The worker's replies so far, then every later one, go to `handler`.
  listen(handler: (reply: WorkerReply) => void): void;
  // The engine's context at the document's rate for lane A with the
  // engine's module loaded; null when the document names no rate or the
  // context could not be made.
  context: Promise<AudioContext | null>;
  // Makes another context at `rate` with the engine's module loaded.
  makeContext(rate: number): Promise<AudioContext>;
}

declare global {
  interface Window {
    __quellmarkEarly?: EarlyStart;
  }
}

// The first audio context of a fresh browser holds the page's thread for
// 0.3–0.8 s in its constructor while the browser starts its audio service
// (the worker cannot even start meanwhile); asking for the media devices
// starts that service without holding anything, and a context made after
// it takes about 10 ms. A browser that never answers is not waited for
// beyond this: the context is then made anyway, as it would have been.
const OUTPUT_START_WAIT_MS = 2000;

function outputStarted(): Promise<void> {
  let devices: Promise<unknown> | undefined;
  try {
    devices = navigator.mediaDevices?.enumerateDevices?.();
  } catch {
    devices = undefined;
  }
  if (!devices) return Promise.resolve();
  return Promise.race([
    devices.then(() => {}, () => {}),
    new Promise<void>((resolve) => setTimeout(resolve, OUTPUT_START_WAIT_MS)),
  ]);
}

// The context at `rate` with the engine's module loaded.
async function engineContext(rate: number, workletUrl: string): Promise<AudioContext> {
  const context = new AudioContext({ sampleRate: rate });
  try {
    await context.audioWorklet.addModule(workletUrl);
  } catch (error) {
    void context.close().catch(() => {});
    throw error;
  }
  return context;
}

export interface DocumentLane {
  label: LaneLabel;
  audio: string;
  // The file's name, when the session shows it.
  name?: string;
}

// The lanes a document names, in order: A, B and SRC when it has one; null
// when it lacks candidate A or B.
export function documentLanes(document: SessionDocument): DocumentLane[] | null {
  const pair = pairCandidates(document);
  if (!pair) return null;
  const lanes: DocumentLane[] = [
    { label: "A", audio: pair.a.audio, name: pair.a.name },
    { label: "B", audio: pair.b.audio, name: pair.b.name },
  ];
  if (document.source) lanes.push({ label: "SRC", audio: document.source.audio, name: document.source.name });
  return lanes;
}

export function startEarly(urls: EngineUrls, { token, kept }: PageToken): EarlyStart {
  const programFetch = withToken(token);
  const response = programFetch("/session");
  const worker = new Worker(urls.worker, { type: "module" });
  const makeContext = (rate: number) => engineContext(rate, urls.worklet);
  const output = outputStarted();

  // Replies wait here until the engine listens; the worker's first message
  // tells that it has started.
  const waiting: WorkerReply[] = [];
  let handler: ((reply: WorkerReply) => void) | null = null;
  let workerAnswered: () => void = () => {};
  const answered = new Promise<void>((resolve) => (workerAnswered = resolve));
  worker.onmessage = (event: MessageEvent<WorkerReply>) => {
    workerAnswered();
    if (event.data.type === "started") return;
    if (handler) handler(event.data);
    else waiting.push(event.data);
  };
  let opened = false;
  const open = (lanes: DocumentLane[]) => {
    if (opened) return;
    opened = true;
    const request: WorkerRequest = { type: "open", token, lanes: lanes.map(({ label, audio }) => ({ lane: LANE_IDS[label], audio })) };
    worker.postMessage(request);
  };

  const document = response.then(
    (answer) => (answer.ok ? (answer.json() as Promise<SessionDocument>) : null),
    () => null,
  );
  const read = document.catch(() => null);
  void read.then((found) => {
    const lanes = found && documentLanes(found);
    if (lanes) open(lanes);
  });
  // Made once the output has started or the worker runs: in a fresh browser
  // the devices answer later than the service they start is up, and in any
  // browser they may take half a second to answer; a context made before
  // the worker runs could hold its start too.
  const context = read.then(async (found) => {
    const rate = found ? pairCandidates(found)?.a.sample_rate : undefined;
    if (rate === undefined || !(rate > 0)) return null;
    await Promise.race([output, answered]);
    return makeContext(rate).catch(() => null);
  });

  return {
    fetch: programFetch,
    tokenKept: kept,
    response,
    document,
    worker,
    output,
    open,
    listen(next) {
      handler = next;
      for (const reply of waiting.splice(0)) next(reply);
    },
    context,
    makeContext,
  };
}
