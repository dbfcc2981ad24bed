// Playback's pages: opens the lanes, fetches the pages the PageBook wants
// and sends them to the worklet (through the page, which owns the worklet's
// one port), tells it which to evict, and tells the page whether every
// wanted page has been sent ("idle"). Page buffers come back from the
// worklet into the BufferPool and are filled again, so the audio thread's
// heap does not grow with the session's length.
// The entry routes "open" and "want" here.

import type { PostReply, Want } from "../lib/messages/pageMessages";
import { PAGE_FRAMES } from "../lib/core/pcmFormat";
import { pageBytes, type BufferPool } from "./bufferPool";
import type { Lane, Lanes } from "./lanes";
import { fetchRange, type FetchGate } from "./pageFetch";
import { PageBook, type PagedLane } from "./paging";

function paged(lane: Lane): PagedLane | null {
  if (!lane.format || lane.failed) return null;
  return { lane: lane.lane, laneFrames: lane.format.laneFrames, rate: lane.format.rate };
}

export interface PlaybackParts {
  lanes: Lanes;
  pool: BufferPool;
  gate: FetchGate;
  post: PostReply;
}

export class PlaybackPages {
  private readonly book = new PageBook();
  // The last "idle" told: only a change is told, so the first one is true.
  private idle = false;

  constructor(private readonly parts: PlaybackParts) {}

  open(requested: { lane: number; audio: string }[]) {
    void this.openLanes(requested);
  }

  setWant(want: Want) {
    this.book.setWant(want);
    this.schedule();
  }

  private async openLanes(requested: { lane: number; audio: string }[]) {
    for (const { lane, audio } of requested) {
      this.parts.lanes.open(lane, audio);
      this.book.open(lane);
    }
    // The first page of every lane at once: its headers give the lane's format.
    await Promise.all(
      this.parts.lanes.all().map(async (lane) => {
        try {
          const first = await fetchRange(lane.audio, 0, PAGE_FRAMES);
          lane.format = first.format;
          this.parts.post({ type: "format", lane: lane.lane, format: first.format });
          const buffer = this.parts.pool.take(pageBytes(first.format));
          new Uint8Array(buffer).set(new Uint8Array(first.buffer, 0, Math.min(first.buffer.byteLength, buffer.byteLength)));
          this.book.hold(lane.lane, 0);
          this.parts.post({ type: "page", lane: lane.lane, index: 0, buffer, frames: first.frames }, [buffer]);
        } catch (error) {
          this.parts.lanes.fail(lane, error);
        } finally {
          this.book.settled(lane.lane, 0);
        }
      }),
    );
    this.schedule();
  }

  // Evicts what is no longer wanted and starts the nearest missing pages:
  // all of the urgent ones, the others while the gate has room.
  private schedule() {
    const plan = this.book.plan(this.parts.lanes.all().flatMap((lane) => paged(lane) ?? []));
    if (!plan) return;
    for (const { lane, index } of plan.evict) this.parts.post({ type: "evict", lane, index });
    for (const { lane, index, urgent } of plan.fetch) {
      if (!this.parts.gate.admits(urgent)) continue;
      void this.load(this.parts.lanes.get(lane)!, index, urgent);
    }
    const nowIdle = plan.fetch.length === 0 && this.parts.gate.idle;
    if (nowIdle !== this.idle) {
      this.idle = nowIdle;
      this.parts.post({ type: "idle", idle: nowIdle });
    }
  }

  private async load(lane: Lane, index: number, urgent: boolean) {
    const format = lane.format!;
    this.parts.gate.begin(urgent);
    this.book.loading(lane.lane, index);
    const start = index * PAGE_FRAMES;
    try {
      const page = await fetchRange(lane.audio, start, Math.min(PAGE_FRAMES, format.laneFrames - start), this.parts.pool.take(pageBytes(format)), urgent ? "high" : "auto");
      if (this.book.arrived({ lane: lane.lane, laneFrames: format.laneFrames, rate: format.rate }, index)) {
        this.parts.post({ type: "page", lane: lane.lane, index, buffer: page.buffer, frames: page.frames }, [page.buffer]);
      } else {
        this.parts.pool.recycle(page.buffer);
      }
    } catch (error) {
      this.parts.lanes.fail(lane, error);
    } finally {
      this.parts.gate.end(urgent);
      this.book.settled(lane.lane, index);
      this.schedule();
    }
  }
}
