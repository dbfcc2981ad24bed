// The page worker: fetches every lane's integer pages from the program,
// keeps the pages around the playhead, the loop and the visible window in
// the AudioWorklet (through the page, which owns the worklet's one port),
// evicts the rest, and builds the lanes' pictures in one background pass.
// Page buffers come back from the worklet and are filled again, so the
// audio thread's heap does not grow with the session's length.

import type { DepthRun, DifferenceRequest, PageFailure, Want, WorkerReply, WorkerRequest } from "../lib/messages/pageMessages";
import { wantedPages } from "./paging";
import { bytesPerSample, PAGE_FRAMES, pageUrl, readPageFormat, sampleScale, type PageFormat } from "../lib/core/pcmFormat";
import { ViewBuilder } from "../lib/views/viewBuilder";
import { PYRAMID_BLOCK } from "../lib/dsp/pyramid";
import { differenceEnergies, differenceInto } from "../lib/dsp/difference";
import { SpectrogramJobs, SpectrumJobs, type AnalysisSource } from "../lib/views/analysisJobs";
import { PageLoudness } from "../lib/dsp/integratedLoudness";

declare const self: {
  postMessage(message: WorkerReply, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
};

interface Lane {
  lane: number;
  audio: string;
  format: PageFormat | null;
  held: Set<number>;
  loading: Set<number>;
  failed: boolean;
}

class PageError extends Error {
  constructor(
    readonly failure: PageFailure,
    text: string,
  ) {
    super(text);
  }
}

const lanes = new Map<number, Lane>();
const pool = new Map<number, ArrayBuffer[]>();
let want: Want | null = null;
// Playback fetches in flight. The program answers one request at a time,
// so more in flight only queue there, ahead of the page a seek needs next;
// that page (and the one after) is asked for at once whatever is in flight.
const CONCURRENCY = 2;
let inFlight = 0;
// Loads of the pages the heard lanes play next: the background passes wait
// for these, so a seek is heard without queueing behind a pass's stretches
// at the program, which answers one request at a time.
const URGENT_RANK = 2;
let urgent = 0;
const quiet: (() => void)[] = [];
function playbackQuiet(): Promise<void> {
  return urgent === 0 ? Promise.resolve() : new Promise((resolve) => quiet.push(resolve));
}

function post(reply: WorkerReply, transfer: Transferable[] = []) {
  self.postMessage(reply, transfer);
}

function pageBytes(format: PageFormat): number {
  return PAGE_FRAMES * format.channels * bytesPerSample(format);
}

function takeBuffer(bytes: number): ArrayBuffer {
  return pool.get(bytes)?.pop() ?? new ArrayBuffer(bytes);
}

// One range of a lane, read into `into` (or a new buffer) as it streams.
// The browser opens at most six connections to the program: past that,
// requests wait, and it serves the waiting ones by their priority.
async function fetchRange(lane: Lane, start: number, frames: number, into?: ArrayBuffer, priority: RequestPriority = "auto"): Promise<{ buffer: ArrayBuffer; frames: number; format: PageFormat }> {
  let response: Response;
  try {
    response = await fetch(pageUrl(lane.audio, start, frames), { priority });
  } catch (error) {
    throw new PageError("fetch", String(error));
  }
  if (!response.ok) {
    let text = `page ${response.status}`;
    try {
      const body = (await response.json()) as { error?: unknown };
      if (typeof body.error === "string") text = body.error;
    } catch {
      // Not JSON: the status says enough.
    }
    throw new PageError(response.status === 500 && text === "playback copy damaged" ? "damaged" : "fetch", text);
  }
  const format = readPageFormat((name) => response.headers.get(name));
  if (typeof format === "string") throw new PageError("decode", format);
  const served = Number(response.headers.get("X-Quellmark-Frames") ?? "0");
  const needed = served * format.channels * bytesPerSample(format);
  const read = await readBody(response, into && into.byteLength >= needed ? into : new ArrayBuffer(needed), needed);
  if (read.filled !== needed) throw new PageError("decode", `page of ${read.filled} bytes, expected ${needed}`);
  return { buffer: read.buffer, frames: served, format };
}

// The body straight into `buffer` (which a bring-your-own-buffer read
// moves, so the buffer that comes back is another object over the same
// memory); a reader of the stream's own chunks left a chunk of garbage per
// 64 KiB read, over a hundred MiB of it for two five-minute lanes.
async function readBody(response: Response, buffer: ArrayBuffer, needed: number): Promise<{ buffer: ArrayBuffer; filled: number }> {
  let filled = 0;
  let reader: ReadableStreamBYOBReader | null = null;
  try {
    reader = response.body?.getReader({ mode: "byob" }) ?? null;
  } catch {
    // Not a byte stream in this browser: its chunks are copied below.
  }
  if (reader) {
    for (;;) {
      const room = needed - filled;
      // Past the expected length, a small scratch tells whether more came.
      const { done, value } = await reader.read(room > 0 ? new Uint8Array(buffer, filled, room) : new Uint8Array(16));
      if (value) {
        if (room > 0) buffer = value.buffer as ArrayBuffer;
        filled += value.byteLength;
      }
      if (done) return { buffer, filled };
      if (room <= 0 && value && value.byteLength > 0) {
        void reader.cancel().catch(() => {});
        return { buffer, filled };
      }
    }
  }
  const bytes = new Uint8Array(buffer);
  if (response.body) {
    const chunks = response.body.getReader();
    for (;;) {
      const { done, value } = await chunks.read();
      if (done) break;
      bytes.set(value.subarray(0, Math.max(0, Math.min(value.length, bytes.length - filled))), filled);
      filled += value.length;
    }
  } else {
    const whole = new Uint8Array(await response.arrayBuffer());
    bytes.set(whole.subarray(0, bytes.length));
    filled = whole.length;
  }
  return { buffer, filled };
}

function fail(lane: Lane, error: unknown) {
  if (lane.failed) return;
  lane.failed = true;
  post({
    type: "failed",
    lane: lane.lane,
    failure: error instanceof PageError ? error.failure : "fetch",
    text: error instanceof Error ? error.message : String(error),
  });
}

async function open(requested: { lane: number; audio: string }[]) {
  for (const { lane, audio } of requested) {
    lanes.set(lane, { lane, audio, format: null, held: new Set(), loading: new Set([0]), failed: false });
  }
  // The first page of every lane at once: its headers give the lane's format.
  await Promise.all(
    [...lanes.values()].map(async (lane) => {
      try {
        const first = await fetchRange(lane, 0, PAGE_FRAMES);
        lane.format = first.format;
        post({ type: "format", lane: lane.lane, format: first.format });
        const buffer = takeBuffer(pageBytes(first.format));
        new Uint8Array(buffer).set(new Uint8Array(first.buffer, 0, Math.min(first.buffer.byteLength, buffer.byteLength)));
        lane.held.add(0);
        post({ type: "page", lane: lane.lane, index: 0, buffer, frames: first.frames }, [buffer]);
      } catch (error) {
        fail(lane, error);
      } finally {
        lane.loading.delete(0);
      }
    }),
  );
  schedule();
}

// Evicts what is no longer wanted and starts the nearest missing pages.
function schedule() {
  if (!want) return;
  const queue: { lane: Lane; index: number; urgent: boolean }[][] = [];
  for (const lane of lanes.values()) {
    if (!lane.format || lane.failed) continue;
    const wanted = wantedPages(want, lane.format.laneFrames, want.offsets[lane.lane] ?? 0, lane.format.rate);
    const keep = new Set(wanted);
    for (const index of [...lane.held]) {
      if (keep.has(index)) continue;
      lane.held.delete(index);
      post({ type: "evict", lane: lane.lane, index });
    }
    const isHeard = (want.heard ?? []).includes(lane.lane);
    queue.push(
      wanted
        .map((index, rank) => ({ lane, index, urgent: isHeard && rank < URGENT_RANK }))
        .filter(({ index }) => !lane.held.has(index) && !lane.loading.has(index)),
    );
  }
  // Lanes take turns, the heard ones first, so every lane gets the page at
  // the playhead first.
  const heard = new Set(want.heard ?? []);
  queue.sort((x, y) => Number(heard.has(y[0]?.lane.lane ?? -1)) - Number(heard.has(x[0]?.lane.lane ?? -1)));
  const order: { lane: Lane; index: number; urgent: boolean }[] = [];
  for (let rank = 0; queue.some((list) => rank < list.length); rank++) {
    for (const list of queue) if (rank < list.length) order.push(list[rank]);
  }
  for (const { lane, index, urgent } of order) {
    if (inFlight >= CONCURRENCY && !urgent) continue;
    void load(lane, index, urgent);
  }
  const nowIdle = order.length === 0 && inFlight === 0;
  if (nowIdle !== idle) {
    idle = nowIdle;
    post({ type: "idle", idle });
  }
}

let idle = false;

async function load(lane: Lane, index: number, isUrgent: boolean) {
  const format = lane.format!;
  inFlight++;
  if (isUrgent) urgent++;
  lane.loading.add(index);
  const start = index * PAGE_FRAMES;
  try {
    const page = await fetchRange(lane, start, Math.min(PAGE_FRAMES, format.laneFrames - start), takeBuffer(pageBytes(format)), isUrgent ? "high" : "auto");
    // Still wanted? A seek may have moved on while it loaded.
    const stillWanted = want !== null && wantedPages(want, format.laneFrames, want.offsets[lane.lane] ?? 0, format.rate).includes(index);
    if (stillWanted && !lane.held.has(index)) {
      lane.held.add(index);
      post({ type: "page", lane: lane.lane, index, buffer: page.buffer, frames: page.frames }, [page.buffer]);
    } else {
      recycle(page.buffer);
    }
  } catch (error) {
    fail(lane, error);
  } finally {
    inFlight--;
    lane.loading.delete(index);
    if (isUrgent && --urgent === 0) for (const resolve of quiet.splice(0)) resolve();
    schedule();
  }
}

// A few spare buffers per size are enough to refill without allocating:
// four pages, or two of the passes' stretches. More only sat there between
// seeks; a buffer past these is freed.
const POOL_BYTES = 1 << 20;
function recycle(buffer: ArrayBuffer) {
  const list = pool.get(buffer.byteLength) ?? [];
  if (list.length < Math.max(2, Math.min(16, Math.floor(POOL_BYTES / buffer.byteLength)))) list.push(buffer);
  else discard(buffer);
  pool.set(buffer.byteLength, list);
}

// Frees a buffer's memory now (moving it into an empty buffer detaches it)
// rather than at the worker's next collection, which may come only after
// tens of MiB of dropped stretches.
function discard(buffer: ArrayBuffer) {
  (buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer }).transfer?.(0);
}

// Frames from..from+frames of channel c of a page as floats, with the
// lane's polarity, into out from its start.
function channelOf(format: PageFormat, buffer: ArrayBuffer, from: number, frames: number, c: number, polarity: number, out: Float32Array) {
  const channels = format.channels;
  const length = (from + frames) * channels;
  const samples = format.format === "s16" ? new Int16Array(buffer, 0, length) : format.format === "s32" ? new Int32Array(buffer, 0, length) : new Float32Array(buffer, 0, length);
  const factor = sampleScale(format) * polarity;
  const channel = Math.min(c, channels - 1);
  for (let i = 0, k = from * channels + channel; i < frames; i++, k += channels) out[i] = samples[k] * factor;
}

// The passes turn a stretch into floats this many frames at a time, into
// scratch arrays of this size: a stretch's worth of floats per channel and
// lane was over twenty MiB of the renderer for two stereo lanes.
const CHUNK_FRAMES = PAGE_FRAMES;

let picturesGeneration = 0;
let differenceGeneration = 0;


// The fit views are copied out a
// few times a second and once complete, not with every stretch: the
// pyramid's blocks and the depth go with every message.
const VIEWS_EVERY_MS = 300;
const viewsPosted = new WeakMap<ViewBuilder, number>();
// The views and blocks are fresh copies: moved, not copied again.
function postViews(reply: Extract<WorkerReply, { type: "views" }>) {
  const { views, blocks, depth } = reply;
  const moved: ArrayBuffer[] = [blocks.min, blocks.max, blocks.squares].map((array) => array.buffer as ArrayBuffer);
  if (views) moved.push(...[views.peaks.min, views.peaks.max, views.loudness].map((array) => array.buffer as ArrayBuffer));
  if (depth) moved.push(...[depth.difference, depth.reference, depth.nonzero, depth.samples].map((array) => array.buffer as ArrayBuffer));
  post(reply, [...new Set(moved)]);
}

function viewsDue(builder: ViewBuilder, done: boolean) {
  const now = performance.now();
  if (!done && now - (viewsPosted.get(builder) ?? -Infinity) < VIEWS_EVERY_MS) return undefined;
  viewsPosted.set(builder, now);
  return builder.views();
}

// The lanes' pass and the difference's read the same stretches of A and B
// at about the same time (while compensation is off): each stretch is
// fetched once for both, the last few kept. A stretch's buffer is filled
// again once no pass holds it and it has left the recent few: a new buffer
// per stretch left the renderer tens of MiB of garbage to collect.
interface Range {
  buffer: ArrayBuffer;
  frames: number;
  format: PageFormat;
}
interface SharedRange {
  range: Promise<Range>;
  users: number;
  dropped: boolean;
}
// The two lanes' current and next stretches, and the two before them for a
// difference pass one stretch behind the lanes' pass.
const RECENT_RANGES = 6;
const recentRanges = new Map<string, SharedRange>();

function release(shared: SharedRange) {
  if (shared.dropped && shared.users === 0) shared.range.then((range) => recycle(range.buffer), () => {});
}

function dropRange(key: string) {
  const dropped = recentRanges.get(key);
  if (!dropped) return;
  recentRanges.delete(key);
  dropped.dropped = true;
  release(dropped);
}

function stretchBytes(format: PageFormat): number {
  return PASS_FRAMES * format.channels * bytesPerSample(format);
}

// A buffer for any read of this many frames: whole pages, so that reads of
// about the same length share buffers.
function readBytes(format: PageFormat, frames: number): number {
  return Math.ceil(frames / PAGE_FRAMES) * pageBytes(format);
}

// Once no pass or analysis runs, the stretches and arrays they kept are
// freed rather than kept for the next: up to about 24 MiB for two stereo
// lanes.
let backgroundRunning = 0;
async function inBackground<T>(work: Promise<T>): Promise<T> {
  backgroundRunning++;
  try {
    return await work;
  } finally {
    if (--backgroundRunning === 0) freeSpares();
  }
}

function freeSpares() {
  for (const array of spareFloats.splice(0)) discard(array.buffer as ArrayBuffer);
  for (const [key, shared] of [...recentRanges]) {
    recentRanges.delete(key);
    shared.dropped = true;
    // One still held is recycled when let go.
    if (shared.users === 0) shared.range.then((range) => discard(range.buffer), () => {});
  }
  // Spare pages stay, for the next pages of playback.
  const pages = new Set([...lanes.values()].map((lane) => (lane.format ? pageBytes(lane.format) : 0)));
  for (const [bytes, list] of pool) {
    if (!pages.has(bytes)) for (const buffer of list.splice(0)) discard(buffer);
  }
}

function sharedRange(lane: Lane, start: number, frames: number): SharedRange {
  const key = `${lane.lane}/${start}/${frames}`;
  let shared = recentRanges.get(key);
  if (!shared) {
    const format = lane.format!;
    const entry: SharedRange = { range: fetchRange(lane, start, frames, takeBuffer(stretchBytes(format)), "low"), users: 0, dropped: false };
    entry.range.catch(() => {
      if (recentRanges.get(key) === entry) recentRanges.delete(key);
    });
    shared = entry;
    recentRanges.set(key, shared);
    while (recentRanges.size > RECENT_RANGES) dropRange(recentRanges.keys().next().value!);
  }
  return shared;
}

// The background passes read this many frames per request: a page at a
// time, one request after another, the passes were bound by the round trips.
const PASS_FRAMES = 8 * PAGE_FRAMES;

// The frames of a lane under timeline frames start..start+count with the
// lane's offset applied, or null where the lane has none.
function laneSpan(lane: Lane, start: number, count: number): { from: number; to: number } | null {
  const from = Math.max(0, start);
  const to = Math.min(lane.format!.laneFrames, start + count);
  return to > from ? { from, to } : null;
}

// Asks for a stretch before it is needed, so that the program decodes it
// while the worker analyses the one before.
function prefetch(lane: Lane, start: number, count: number) {
  const span = laneSpan(lane, start, count);
  if (span && !lane.failed) sharedRange(lane, span.from, span.to - span.from);
}

// One pass over each lane in order, the lanes' requests for each stretch
// made together, so every picture fills in at the same pace. The same pass
// measures the integrated loudness of the lanes named in `measured`, from
// all their channels.
async function pictures(laneIds: number[], measured: number[]) {
  const generation = ++picturesGeneration;
  const passes = laneIds
    .map((id) => lanes.get(id))
    .filter((lane): lane is Lane => !!lane && !!lane.format)
    .map((lane) => ({
      lane,
      builder: new ViewBuilder(lane.format!.laneFrames),
      channel: new Float32Array(CHUNK_FRAMES),
      loudness: measured.includes(lane.lane) ? new PageLoudness(lane.format!) : null,
    }));
  const longest = Math.max(0, ...passes.map(({ lane }) => lane.format!.laneFrames));
  for (let start = 0; start < longest; start += PASS_FRAMES) {
    await playbackQuiet();
    if (generation !== picturesGeneration) return;
    for (const ahead of [start, start + PASS_FRAMES]) for (const pass of passes) prefetch(pass.lane, ahead, PASS_FRAMES);
    await Promise.all(
      passes.map(async (pass) => {
        const format = pass.lane.format!;
        if (start >= format.laneFrames || pass.lane.failed) return;
        try {
          const stretch = await holdTimeline(pass.lane, start, Math.min(PASS_FRAMES, format.laneFrames - start));
          try {
            if (generation !== picturesGeneration) return;
            for (let at = 0; at < stretch.frames; at += CHUNK_FRAMES) {
              const count = Math.min(CHUNK_FRAMES, stretch.frames - at);
              stretch.fill(at, count, 1, [pass.channel]);
              pass.builder.push(pass.channel.subarray(0, count));
            }
            if (stretch.range) pass.loudness?.push(stretch.range.buffer, stretch.range.frames);
          } finally {
            stretch.release();
          }
        } catch (error) {
          fail(pass.lane, error);
          return;
        }
        const done = pass.builder.done();
        postViews({ type: "views", key: pass.lane.lane, generation, views: viewsDue(pass.builder, done), blocks: pass.builder.takeBlocks(), done, frames: format.laneFrames });
        if (done && pass.loudness) post({ type: "loudness", lane: pass.lane.lane, lufs: pass.loudness.integrated() });
      }),
    );
    if (generation !== picturesGeneration) return;
  }
}

// A held stretch of a lane under timeline frames start..start+frames (its
// offset applied): fill(at, count, …) writes timeline frames start+at..
// start+at+count of every channel in `out` as floats, silence outside the
// lane. The stretch stays held (its buffer not filled again) until release().
interface HeldStretch {
  frames: number;
  range: Range | null;
  fill(at: number, count: number, polarity: number, out: Float32Array[]): void;
  release(): void;
}

// `shared`: through the recent stretches the two passes share; otherwise
// read alone, into a buffer refilled by the next read once released.
async function holdTimeline(lane: Lane, start: number, frames: number, shareable = true): Promise<HeldStretch> {
  const format = lane.format!;
  const span = laneSpan(lane, start, frames);
  const shared: SharedRange | null = !span ? null : shareable ? sharedRange(lane, span.from, span.to - span.from) : { range: fetchRange(lane, span.from, span.to - span.from, takeBuffer(readBytes(format, span.to - span.from))), users: 0, dropped: true };
  let range: Range | null = null;
  if (shared) {
    shared.users++;
    try {
      range = await shared.range;
    } catch (error) {
      shared.users--;
      release(shared);
      throw error;
    }
  }
  return {
    frames,
    range,
    fill(at, count, polarity, out) {
      for (const channel of out) channel.fill(0, 0, count);
      if (!span || !range) return;
      const from = Math.max(start + at, span.from);
      const to = Math.min(start + at + count, span.to);
      if (to <= from) return;
      for (let c = 0; c < out.length; c++) channelOf(format, range.buffer, from - span.from, to - from, c, polarity, out[c].subarray(from - start - at));
    },
    release() {
      if (!shared) return;
      shared.users--;
      release(shared);
      range = null;
    },
  };
}

// Both lanes' stretches held, or neither (the first failure thrown).
async function holdBoth(a: Lane, startA: number, b: Lane, startB: number, frames: number, shareable = true): Promise<[HeldStretch, HeldStretch]> {
  const held = await Promise.allSettled([holdTimeline(a, startA, frames, shareable), holdTimeline(b, startB, frames, shareable)]);
  const failed = held.find((result) => result.status === "rejected");
  if (failed) {
    for (const result of held) if (result.status === "fulfilled") result.value.release();
    throw failed.reason;
  }
  return held.map((result) => (result as PromiseFulfilledResult<HeldStretch>).value) as [HeldStretch, HeldStretch];
}

// Δ = A·gA − B·gB per sample, as the worklet forms it, over the whole
// timeline: its pictures, and per block the energies its depth is read from.
async function difference(request: DifferenceRequest | null) {
  const generation = ++differenceGeneration;
  currentDifference = request;
  if (!request) return;
  const a = lanes.get(request.a);
  const b = lanes.get(request.b);
  if (!a?.format || !b?.format) return;
  const channels = Math.max(a.format.channels, b.format.channels);
  const length = Math.max(a.format.laneFrames - request.shiftA.frames, b.format.laneFrames - request.shiftB.frames, 1);
  const builder = new ViewBuilder(length);
  const left = Array.from({ length: channels }, () => new Float32Array(CHUNK_FRAMES));
  const right = Array.from({ length: channels }, () => new Float32Array(CHUNK_FRAMES));
  const channel0 = new Float32Array(CHUNK_FRAMES);
  // The depth counts only where both lanes have audio: past the shorter
  // lane's end (or before a shifted lane's start) the difference is the other
  // lane alone, which says nothing about how the two differ.
  const overlapFrom = Math.max(0, -request.shiftA.frames, -request.shiftB.frames);
  const overlapTo = Math.min(a.format.laneFrames - request.shiftA.frames, b.format.laneFrames - request.shiftB.frames);
  let depthFrom = 0;
  for (let start = 0; start < length; start += PASS_FRAMES) {
    const count = Math.min(PASS_FRAMES, length - start);
    await playbackQuiet();
    if (generation !== differenceGeneration) return;
    for (const ahead of [start, start + PASS_FRAMES]) {
      prefetch(a, ahead + request.shiftA.frames, Math.min(PASS_FRAMES, length - ahead));
      prefetch(b, ahead + request.shiftB.frames, Math.min(PASS_FRAMES, length - ahead));
    }
    let stretches: [HeldStretch, HeldStretch];
    try {
      stretches = await holdBoth(a, start + request.shiftA.frames, b, start + request.shiftB.frames, count);
    } catch (error) {
      fail(a, error);
      return;
    }
    const [stretchA, stretchB] = stretches;
    if (generation !== differenceGeneration) {
      stretchA.release();
      stretchB.release();
      return;
    }
    const blocks = Math.ceil(count / PYRAMID_BLOCK);
    const depth: DepthRun = { from: depthFrom, difference: new Float64Array(blocks), reference: new Float64Array(blocks), nonzero: new Uint8Array(blocks), samples: new Float64Array(blocks) };
    // CHUNK_FRAMES is a whole number of blocks, so no block spans two chunks.
    for (let at = 0; at < count; at += CHUNK_FRAMES) {
      const frames = Math.min(CHUNK_FRAMES, count - at);
      stretchA.fill(at, frames, request.shiftA.polarity, left);
      stretchB.fill(at, frames, request.shiftB.polarity, right);
      const heardA = left.map((channel) => channel.subarray(0, frames));
      const heardB = right.map((channel) => channel.subarray(0, frames));
      for (let block = at / PYRAMID_BLOCK; block < Math.ceil((at + frames) / PYRAMID_BLOCK); block++) {
        const from = Math.max(block * PYRAMID_BLOCK, overlapFrom - start) - at;
        const to = Math.min((block + 1) * PYRAMID_BLOCK, count, overlapTo - start) - at;
        if (to <= from) continue;
        const energies = differenceEnergies(heardA, request.gainA, heardB, request.gainB, from, to);
        depth.samples[block] = (to - from) * channels;
        depth.difference[block] = energies.difference;
        depth.reference[block] = energies.reference;
        depth.nonzero[block] = energies.nonzero ? 1 : 0;
      }
      differenceInto(channel0, heardA[0], request.gainA, heardB[0], request.gainB, 0, frames);
      builder.push(channel0.subarray(0, frames));
    }
    stretchA.release();
    stretchB.release();
    depthFrom += blocks;
    const done = builder.done();
    postViews({ type: "views", key: "difference", generation: request.generation, views: viewsDue(builder, done), blocks: builder.takeBlocks(), depth, done, frames: length });
  }
}

async function viewPages(laneId: number, indices: number[]) {
  const lane = lanes.get(laneId);
  if (!lane?.format) return;
  // Read into again and again: the buffer a read returns is the one to pass
  // next, the one passed having been moved into it.
  let scratch = takeBuffer(pageBytes(lane.format));
  for (const index of indices) {
    const start = index * PAGE_FRAMES;
    if (start >= lane.format.laneFrames) continue;
    try {
      const page = await fetchRange(lane, start, Math.min(PAGE_FRAMES, lane.format.laneFrames - start), scratch);
      scratch = page.buffer;
      const channel = new Float32Array(page.frames);
      channelOf(lane.format, page.buffer, 0, page.frames, 0, 1, channel);
      post({ type: "viewPage", lane: laneId, index, channel }, [channel.buffer]);
    } catch (error) {
      fail(lane, error);
    }
  }
  if (scratch.byteLength > 0) recycle(scratch);
}

// Every channel of a lane's frames start..start+count, or of the difference
// as Δ plays it, for the spectrum and the spectrogram; silence outside. The
// analyses read whole lanes for the fit views in stretches of up to half a
// million frames: the arrays are handed back when read and filled again,
// rather than left as hundreds of MiB of garbage per picture.
let currentDifference: DifferenceRequest | null = null;
const spareFloats: Float32Array[] = [];
const SPARE_FLOATS = 4;

function takeFloats(count: number): Float32Array {
  const found = spareFloats.findIndex((array) => array.length >= count);
  const array = found >= 0 ? spareFloats.splice(found, 1)[0] : new Float32Array(Math.ceil(count / PAGE_FRAMES) * PAGE_FRAMES);
  return array.subarray(0, count);
}

function giveBackFloats(channels: Float32Array[]) {
  for (const channel of channels) {
    const whole = new Float32Array(channel.buffer);
    if (whole.length === 0) continue;
    if (spareFloats.length < SPARE_FLOATS) spareFloats.push(whole);
    else discard(whole.buffer as ArrayBuffer);
  }
}

async function analysisRange(source: AnalysisSource, start: number, count: number): Promise<Float32Array[]> {
  if ("difference" in source) {
    const request = currentDifference;
    const a = request && lanes.get(request.a);
    const b = request && lanes.get(request.b);
    if (!request || !a?.format || !b?.format) return [takeFloats(count).fill(0)];
    const channels = Math.max(a.format.channels, b.format.channels);
    const [stretchA, stretchB] = await holdBoth(a, start + request.shiftA.frames, b, start + request.shiftB.frames, count, false);
    const left = Array.from({ length: channels }, () => takeFloats(count));
    const right = Array.from({ length: channels }, () => takeFloats(count));
    stretchA.fill(0, count, request.shiftA.polarity, left);
    stretchB.fill(0, count, request.shiftB.polarity, right);
    stretchA.release();
    stretchB.release();
    for (let c = 0; c < channels; c++) differenceInto(left[c], left[c], request.gainA, right[c], request.gainB, 0, count);
    giveBackFloats(right);
    return left;
  }
  const lane = lanes.get(source.lane);
  if (!lane?.format) return [takeFloats(count).fill(0)];
  const stretch = await holdTimeline(lane, start, count, false);
  const out = Array.from({ length: lane.format.channels }, () => takeFloats(count));
  stretch.fill(0, count, 1, out);
  stretch.release();
  return out;
}
const spectrumJobs = new SpectrumJobs(analysisRange, giveBackFloats);
const spectrogramJobs = new SpectrogramJobs(analysisRange, giveBackFloats);

self.onmessage = (event: MessageEvent<WorkerRequest>) => {
  const request = event.data;
  switch (request.type) {
    case "open":
      void open(request.lanes);
      return;
    case "want":
      want = request.want;
      schedule();
      return;
    case "recycle":
      recycle(request.buffer);
      return;
    case "pictures":
      void inBackground(pictures(request.lanes, request.loudness));
      return;
    case "difference":
      void inBackground(difference(request.request));
      return;
    case "viewPages":
      void viewPages(request.lane, request.indices);
      return;
    case "spectrum":
      void inBackground(spectrumJobs.average(request.request)).then((reply) => reply && post({ type: "spectrum", reply }), () => {});
      return;
    // A failed read leaves the picture as it was; playback's own reads report the failure.
    case "spectrogram":
      void inBackground(spectrogramJobs.compute(request.request)).then((reply) => reply && post({ type: "spectrogram", reply }, [reply.data.buffer]), () => {});
      return;
  }
};

// The page makes its audio context once this worker runs (or the audio
// output has started): a context made earlier, in a browser whose audio
// service is not up yet, would hold the page's thread, and this worker's
// start with it, for most of a second.
post({ type: "started" });
