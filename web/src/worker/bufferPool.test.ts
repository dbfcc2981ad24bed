import { describe, expect, it } from "vitest";
import { BufferPool, FloatPool, pageBytes, sparesKept } from "./bufferPool";
import { PAGE_FRAMES } from "../lib/core/pcmFormat";

describe("BufferPool", () => {
  it("gives back a spare of the size asked for, and a new buffer of any other size", () => {
    const pool = new BufferPool();
    const spare = new ArrayBuffer(1024);
    pool.recycle(spare);
    expect(pool.take(2048)).not.toBe(spare);
    expect(pool.take(1024)).toBe(spare);
    expect(pool.take(1024)).not.toBe(spare);
  });

  it.each([
    ["a stereo 16-bit page", pageBytes({ format: "s16", bits: 16, channels: 2, rate: 48000, sourceRate: 48000, laneFrames: 1 }), 4],
    ["a stereo 32-bit page", pageBytes({ format: "s32", bits: 24, channels: 2, rate: 48000, sourceRate: 48000, laneFrames: 1 }), 2],
    ["a pass's stretch", 8 * PAGE_FRAMES * 4, 2],
    ["a small buffer", 1024, 16],
  ])("keeps a few spares of %s", (_name, bytes, kept) => {
    expect(sparesKept(bytes)).toBe(kept);
    const pool = new BufferPool();
    const given = Array.from({ length: kept + 1 }, () => new ArrayBuffer(bytes));
    for (const buffer of given) pool.recycle(buffer);
    const back = Array.from({ length: kept + 1 }, () => pool.take(bytes));
    expect(back.filter((buffer) => given.includes(buffer))).toHaveLength(kept);
  });

  it("frees the spares of every size but those kept", () => {
    const pool = new BufferPool();
    const page = new ArrayBuffer(256);
    const stretch = new ArrayBuffer(2048);
    pool.recycle(page);
    pool.recycle(stretch);
    pool.freeAllBut(new Set([256]));
    expect(pool.take(2048)).not.toBe(stretch);
    expect(pool.take(256)).toBe(page);
  });
});

describe("FloatPool", () => {
  it("gives arrays over whole pages and takes them back to fill again", () => {
    const floats = new FloatPool();
    const first = floats.take(10);
    expect(first.length).toBe(10);
    expect(first.buffer.byteLength).toBe(PAGE_FRAMES * 4);
    floats.giveBack([first]);
    const again = floats.take(PAGE_FRAMES);
    expect(again.buffer).toBe(first.buffer);
    expect(floats.take(PAGE_FRAMES + 1).buffer.byteLength).toBe(2 * PAGE_FRAMES * 4);
  });

  it("keeps four spares, skips an array already moved away, and frees them all on request", () => {
    const floats = new FloatPool();
    const given = Array.from({ length: 5 }, () => floats.take(100));
    floats.giveBack([...given, new Float32Array(0)]);
    const back = Array.from({ length: 5 }, () => floats.take(100).buffer);
    expect(back.filter((buffer) => given.some((array) => array.buffer === buffer))).toHaveLength(4);
    floats.giveBack(given.slice(0, 2));
    floats.free();
    expect(given.map((array) => array.buffer).includes(floats.take(100).buffer)).toBe(false);
  });
});
