import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeProgram, settle } from "../../test/fakeProgram";
import type { Want, WorkerReply } from "../lib/messages/pageMessages";
import { PAGE_FRAMES } from "../lib/core/pcmFormat";
import { BufferPool } from "./bufferPool";
import { Lanes } from "./lanes";
import { FetchGate } from "./pageFetch";
import { PlaybackPages } from "./playbackPages";

const P = PAGE_FRAMES;
const at = (playhead: number, heard: number[]): Want => ({ playhead, loop: null, window: null, offsets: {}, heard });
const range = (first: number, last: number) => Array.from({ length: last - first + 1 }, (_, i) => first + i);

describe("PlaybackPages", () => {
  let program: FakeProgram;
  let posts: WorkerReply[];
  let pool: BufferPool;
  let playback: PlaybackPages;

  beforeEach(() => {
    program = new FakeProgram({ "/audio/a": { frames: 100 * P, channels: 1 }, "/audio/b": { frames: 100 * P, channels: 1 } });
    vi.stubGlobal("fetch", program.fetch);
    posts = [];
    const post = (reply: WorkerReply) => void posts.push(reply);
    pool = new BufferPool();
    playback = new PlaybackPages({ lanes: new Lanes(post), pool, gate: new FetchGate(), post });
  });
  afterEach(() => vi.unstubAllGlobals());

  const pagesSent = (lane: number) => posts.flatMap((reply) => (reply.type === "page" && reply.lane === lane ? [reply.index] : []));
  const idles = () => posts.flatMap((reply) => (reply.type === "idle" ? [reply.idle] : []));

  async function answerAll() {
    while (program.pending.length > 0) {
      program.answer();
      await settle();
    }
  }

  it("sends every lane's first page, then the wanted pages two at a time beside the urgent one, and tells when all are sent", async () => {
    playback.open([
      { lane: 0, audio: "/audio/a" },
      { lane: 1, audio: "/audio/b" },
    ]);
    await settle();
    expect(posts.filter((reply) => reply.type === "format").map((reply) => reply.type === "format" && reply.lane)).toEqual([0, 1]);
    expect([pagesSent(0), pagesSent(1)]).toEqual([[0], [0]]);
    expect(idles()).toEqual([]);

    program.holding = true;
    playback.setWant(at(0, [0]));
    expect(program.pending).toEqual([
      { audio: "/audio/a", start: P, frames: P, priority: "high" },
      { audio: "/audio/b", start: P, frames: P, priority: "auto" },
    ]);
    // Not idle from the start: only a change is told.
    expect(idles()).toEqual([]);
    while (program.pending.length > 0) {
      expect(program.pending.length).toBeLessThanOrEqual(2);
      program.answer(1);
      await settle();
    }
    expect([pagesSent(0).sort((x, y) => x - y), pagesSent(1).sort((x, y) => x - y)]).toEqual([range(0, 8), range(0, 8)]);
    expect(idles()).toEqual([true]);
    expect(posts.at(-1)).toEqual({ type: "idle", idle: true });

    playback.setWant(at(30 * P, [0]));
    expect(idles()).toEqual([true, false]);
    await answerAll();
    expect(idles()).toEqual([true, false, true]);
  });

  it("drops a page that arrives after a seek moved away, and fetches the seek's pages first", async () => {
    program.holding = true;
    playback.open([{ lane: 0, audio: "/audio/a" }]);
    await answerAll();
    playback.setWant(at(0, [0]));
    expect(program.pending.map(({ start }) => start / P)).toEqual([1, 2]);

    playback.setWant(at(60 * P, [0]));
    expect(posts.filter((reply) => reply.type === "evict")).toEqual([{ type: "evict", lane: 0, index: 0 }]);
    // The page at the playhead and the next are asked for whatever is in flight.
    expect(program.pending.map(({ start, priority }) => [start / P, priority])).toEqual([
      [1, "high"],
      [2, "auto"],
      [60, "high"],
      [59, "high"],
    ]);
    const recycled = vi.spyOn(pool, "recycle");
    program.answer(2);
    await settle();
    expect(pagesSent(0)).toEqual([0]);
    expect(recycled).toHaveBeenCalledTimes(2);

    await answerAll();
    expect(pagesSent(0).slice(1).sort((x, y) => x - y)).toEqual(range(57, 68));
    expect(idles().at(-1)).toBe(true);
  });

  it("tells a damaged copy once, by its category, and goes on paging the other lanes", async () => {
    program.damaged.add("/audio/b");
    program.holding = true;
    playback.open([
      { lane: 0, audio: "/audio/a" },
      { lane: 1, audio: "/audio/b" },
    ]);
    await answerAll();
    playback.setWant(at(0, [0, 1]));
    await answerAll();
    expect(posts.filter((reply) => reply.type === "failed")).toEqual([{ type: "failed", lane: 1, failure: "damaged", text: "playback copy damaged" }]);
    expect(program.asked.filter(({ audio }) => audio === "/audio/b")).toHaveLength(1);
    expect(pagesSent(0).sort((x, y) => x - y)).toEqual(range(0, 8));
    expect(pagesSent(1)).toEqual([]);
  });
});
