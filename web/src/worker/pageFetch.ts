// Reading frames of a lane from the program, and the gate that keeps
// playback's fetches first.
//   fetchRange(audio, start, frames, into?, priority, wait?) -> the frames' bytes and format, or throws a PageError
//   retryDelay(attempt, status, retryAfter, failure) -> how long to wait before asking again, or null to give up
//   PageError / failureOf(error)   why a read failed, as the page is told it
//   FetchGate                      playback's fetches in flight: the concurrency limit, and the quiet the passes wait for
// Playback, the passes and the views' reads all fetch through fetchRange;
// only playback counts its fetches in the gate, and the passes wait on it.

import type { PageFailure } from "../lib/messages/pageMessages";
import { bytesPerSample, pageUrl, readPageFormat, type PageFormat } from "../lib/core/pcmFormat";
import { programFetch } from "./credentials";

export class PageError extends Error {
  constructor(
    readonly failure: PageFailure,
    text: string,
  ) {
    super(text);
  }
}

// Anything else thrown on the way is a fetch that did not come back.
export function failureOf(error: unknown): PageFailure {
  return error instanceof PageError ? error.failure : "fetch";
}

export interface FetchedRange {
  buffer: ArrayBuffer;
  frames: number;
  format: PageFormat;
}

// A page that could not be fetched (no answer, the copy not found, the
// program failing) is asked for again after each of these waits, then given
// up; a copy the program calls damaged stays damaged, and is not asked again.
// Seven seconds in all: long enough for a hiccup, and longer than the 3 s
// between the page's checks of the program, so a program that has stopped
// is named in its banner (while the held pages play on) before any lane is
// named lost.
export const RETRY_WAITS_MS = [250, 750, 2000, 4000];
// A program busy with other clients' pages says when to come back (503 with
// Retry-After): it is asked again this many times, at most this long apart.
export const BUSY_RETRIES = 30;
const BUSY_WAIT_MAX_MS = 10_000;

// `status` is the answer's, or null when none came; `attempt` counts the
// earlier waits of the same kind (busy answers apart from failures).
export function retryDelay(attempt: number, status: number | null, retryAfter: string | null, failure: PageFailure): number | null {
  if (status === 503 && retryAfter !== null) {
    if (attempt >= BUSY_RETRIES) return null;
    const seconds = Number(retryAfter);
    return Number.isFinite(seconds) && seconds >= 0 ? Math.min(seconds * 1000, BUSY_WAIT_MAX_MS) : 1000;
  }
  const retried = failure !== "damaged" && (status === null || status === 404 || status >= 500);
  return retried && attempt < RETRY_WAITS_MS.length ? RETRY_WAITS_MS[attempt] : null;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// One range of a lane, read into `into` (or a new buffer) as it streams.
// The browser opens at most six connections to the program: past that,
// requests wait, and it serves the waiting ones by their priority. A body
// cut short (the program drops a reader that falls behind while others
// wait) is asked for again on the same schedule as a lost answer.
export async function fetchRange(audio: string, start: number, frames: number, into?: ArrayBuffer, priority: RequestPriority = "auto", wait = pause): Promise<FetchedRange> {
  for (let cut = 0; ; cut++) {
    const response = await answered(audio, start, frames, priority, wait);
    const format = readPageFormat((name) => response.headers.get(name));
    if (typeof format === "string") throw new PageError("decode", format);
    const served = Number(response.headers.get("X-Quellmark-Frames") ?? "0");
    const needed = served * format.channels * bytesPerSample(format);
    // A read that failed may have taken `into` with it (a detached buffer reads as empty).
    const target = into && into.byteLength >= needed ? into : new ArrayBuffer(needed);
    const read = await readBody(response, target, needed).catch(() => null);
    if (read && read.filled > needed) throw new PageError("decode", `page of ${read.filled} bytes, expected ${needed}`);
    if (read && read.filled === needed) return { buffer: read.buffer, frames: served, format };
    const failure = new PageError("fetch", `page of ${read?.filled ?? 0} bytes cut short, expected ${needed}`);
    const delay = retryDelay(cut, null, null, failure.failure);
    if (delay === null) throw failure;
    await wait(delay);
  }
}

// The first good answer, after the waits and retries retryDelay allows;
// else the last failure.
async function answered(audio: string, start: number, frames: number, priority: RequestPriority, wait: (ms: number) => Promise<void>): Promise<Response> {
  let failures = 0;
  let busy = 0;
  for (;;) {
    let answer: Response | PageError;
    try {
      answer = await programFetch(pageUrl(audio, start, frames), { priority });
    } catch (error) {
      answer = new PageError("fetch", String(error));
    }
    if (answer instanceof Response && answer.ok) return answer;
    const status = answer instanceof Response ? answer.status : null;
    const retryAfter = answer instanceof Response ? answer.headers.get("Retry-After") : null;
    const busyAnswer = status === 503 && retryAfter !== null;
    const failure = answer instanceof Response ? await refusal(answer) : answer;
    const delay = retryDelay(busyAnswer ? busy++ : failures++, status, retryAfter, failure.failure);
    if (delay === null) throw failure;
    await wait(delay);
  }
}

// The program's answer names its category beside the text people are shown:
// a damaged copy ("damaged") is told apart from a lost fetch by that alone.
async function refusal(response: Response): Promise<PageError> {
  let text = `page ${response.status}`;
  let category: unknown = null;
  try {
    const body = (await response.json()) as { error?: unknown; category?: unknown };
    if (typeof body.error === "string") text = body.error;
    category = body.category;
  } catch {
    // Not JSON: the status says enough.
  }
  return new PageError(category === "damaged" || category === "missing" ? category : "fetch", text);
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

// Playback fetches in flight. The program answers one request at a time,
// so more in flight only queue there, ahead of the page a seek needs next;
// that page (and the one after) is asked for at once whatever is in flight.
export const CONCURRENCY = 2;

export class FetchGate {
  private inFlight = 0;
  // Loads of the pages the heard lanes play next: the background passes wait
  // for these, so a seek is heard without queueing behind a pass's stretches
  // at the program, which answers one request at a time.
  private urgent = 0;
  private readonly waiting: (() => void)[] = [];

  admits(urgent: boolean): boolean {
    return urgent || this.inFlight < CONCURRENCY;
  }

  get idle(): boolean {
    return this.inFlight === 0;
  }

  begin(urgent: boolean) {
    this.inFlight++;
    if (urgent) this.urgent++;
  }

  end(urgent: boolean) {
    this.inFlight--;
    if (urgent && --this.urgent === 0) for (const resolve of this.waiting.splice(0)) resolve();
  }

  // Resolves once no urgent load is in flight.
  quiet(): Promise<void> {
    return this.urgent === 0 ? Promise.resolve() : new Promise((resolve) => this.waiting.push(resolve));
  }
}
