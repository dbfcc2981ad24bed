// The page worker: fetches every lane's integer pages from the program,
// keeps the pages around the playhead, the loop and the visible window in
// the AudioWorklet (through the page), evicts the rest, builds the lanes'
// pictures in background passes and reads what the page's analyses need.
// This entry makes the parts and routes every request to the one that
// handles it; each part owns its own state:
//   Lanes                  the opened lanes, their formats, which have failed    lanes.ts
//   BufferPool, FloatPool  the spare buffers and float arrays                    bufferPool.ts
//   FetchGate              playback's fetches in flight                           pageFetch.ts
//   PlaybackPages          the want, the pages held and on their way: open, want  playbackPages.ts, paging.ts
//   Stretches              the recent stretches the passes share                  stretches.ts
//   Background             the background work running, to free spares after      background.ts
//   Passes                 the passes' runs: pictures, difference                 passes.ts
//   ViewReads              the analyses' jobs: viewPages, spectrum, spectrogram   viewReads.ts
// "recycle" hands a page buffer back to the BufferPool; "open" tells the
// access token to credentials.ts, through which every fetch goes.

import type { PostReply, WorkerReply, WorkerRequest } from "../lib/messages/pageMessages";
import { Background } from "./background";
import { BufferPool, FloatPool } from "./bufferPool";
import { keepToken } from "./credentials";
import { Lanes } from "./lanes";
import { FetchGate } from "./pageFetch";
import { Passes } from "./passes";
import { PlaybackPages } from "./playbackPages";
import { Stretches } from "./stretches";
import { ViewReads } from "./viewReads";

declare const self: {
  postMessage(message: WorkerReply, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
};

const post: PostReply = (reply, transfer = []) => self.postMessage(reply, transfer);

const lanes = new Lanes(post);
const pool = new BufferPool();
const floats = new FloatPool();
const gate = new FetchGate();
const stretches = new Stretches(pool);
const background = new Background({ lanes, pool, floats, stretches });
const playback = new PlaybackPages({ lanes, pool, gate, post });
const passes = new Passes({ lanes, stretches, gate, background, post });
const reads = new ViewReads({ lanes, pool, floats, stretches, background, difference: () => passes.currentDifference, post });

type Routes = { [Type in WorkerRequest["type"]]: (request: Extract<WorkerRequest, { type: Type }>) => void };

const routes: Routes = {
  open: (request) => {
    keepToken(request.token);
    playback.open(request.lanes);
  },
  want: (request) => playback.setWant(request.want),
  recycle: (request) => pool.recycle(request.buffer),
  pictures: (request) => passes.pictures(request.lanes, request.loudness),
  difference: (request) => passes.difference(request.request),
  viewPages: (request) => reads.viewPages(request.lane, request.indices),
  spectrum: (request) => reads.spectrum(request.request),
  spectrogram: (request) => reads.spectrogram(request.request),
};

self.onmessage = (event: MessageEvent<WorkerRequest>) => {
  const request = event.data;
  if (Object.hasOwn(routes, request.type)) (routes[request.type] as (request: WorkerRequest) => void)(request);
};

// The page makes its audio context once this worker runs (or the audio
// output has started): a context made earlier, in a browser whose audio
// service is not up yet, would hold the page's thread, and this worker's
// start with it, for most of a second.
post({ type: "started" });
