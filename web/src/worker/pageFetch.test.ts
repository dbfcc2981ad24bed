import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeProgram, sampleAt } from "../../test/fakeProgram";
import { BUSY_RETRIES, FetchGate, PageError, RETRY_WAITS_MS, failureOf, fetchRange, retryDelay } from "./pageFetch";

afterEach(() => vi.unstubAllGlobals());

const pageHeaders = {
  "X-Quellmark-Sample-Format": "s16",
  "X-Quellmark-Bits": "16",
  "X-Quellmark-Channels": "2",
  "X-Quellmark-Rate": "48000",
  "X-Quellmark-Lane-Frames": "1000",
  "X-Quellmark-Frames": "4",
};

describe("fetchRange", () => {
  it("reads the frames into the buffer given, asking at the priority given", async () => {
    const program = new FakeProgram({ "/audio/a": { frames: 1000, channels: 2 } });
    vi.stubGlobal("fetch", program.fetch);
    const into = new ArrayBuffer(64);
    const read = await fetchRange("/audio/a", 10, 5, into, "low");
    expect(program.asked).toEqual([{ audio: "/audio/a", start: 10, frames: 5, priority: "low" }]);
    expect(read.frames).toBe(5);
    expect(read.format).toEqual({ format: "s16", bits: 16, channels: 2, rate: 48000, sourceRate: 48000, laneFrames: 1000 });
    expect([...new Int16Array(read.buffer, 0, 10)]).toEqual(Array.from({ length: 10 }, (_, i) => sampleAt(20 + i)));
    expect(read.buffer.byteLength).toBe(64);
  });

  it("reads into a buffer of its own when the one given is too small", async () => {
    vi.stubGlobal("fetch", new FakeProgram({ "/audio/a": { frames: 1000, channels: 2 } }).fetch);
    const read = await fetchRange("/audio/a", 0, 8, new ArrayBuffer(4));
    expect(read.buffer.byteLength).toBe(32);
    expect(new Int16Array(read.buffer)[15]).toBe(sampleAt(15));
  });

  it.each([
    ["the damaged copy's category", () => new Response(JSON.stringify({ category: "damaged", error: "playback copy damaged" }), { status: 500 }), "damaged", "playback copy damaged"],
    ["the copy gone's category", () => new Response(JSON.stringify({ category: "missing", error: "Lane A's playback copy is gone" }), { status: 404 }), "missing", "Lane A's playback copy is gone"],
    ["the damaged copy's text without its category", () => new Response(JSON.stringify({ error: "playback copy damaged" }), { status: 500 }), "fetch", "playback copy damaged"],
    ["a refusal's text", () => new Response(JSON.stringify({ error: "start past the lane's end" }), { status: 400 }), "fetch", "start past the lane's end"],
    ["a status and a body that is not JSON", () => new Response("gone", { status: 404 }), "fetch", "page 404"],
    ["a lost connection", () => Promise.reject(new TypeError("Failed to fetch")), "fetch", "TypeError: Failed to fetch"],
    ["a page without its headers", () => new Response(new ArrayBuffer(16)), "decode", "unknown sample format null"],
    ["a page cut short", () => new Response(new ArrayBuffer(12), { headers: pageHeaders }), "fetch", "page of 12 bytes cut short, expected 16"],
    ["a page too long", () => new Response(new ArrayBuffer(20), { headers: pageHeaders }), "decode", "page of 20 bytes, expected 16"],
  ])("fails with %s", async (_name, answer, failure, text) => {
    vi.stubGlobal("fetch", vi.fn(answer));
    const error = await fetchRange("/audio/a", 0, 4, undefined, "auto", async () => {}).catch((thrown: unknown) => thrown);
    expect(error).toBeInstanceOf(PageError);
    expect([(error as PageError).failure, (error as PageError).message]).toEqual([failure, text]);
    expect(failureOf(error)).toBe(failure);
  });

  it.each([
    ["a lost connection", () => Promise.reject(new TypeError("Failed to fetch")), RETRY_WAITS_MS.length + 1, RETRY_WAITS_MS],
    ["a copy not found", () => new Response(JSON.stringify({ category: "missing", error: "gone" }), { status: 404 }), RETRY_WAITS_MS.length + 1, RETRY_WAITS_MS],
    ["a failing program", () => new Response("", { status: 502 }), RETRY_WAITS_MS.length + 1, RETRY_WAITS_MS],
    ["a damaged copy", () => new Response(JSON.stringify({ category: "damaged", error: "damaged" }), { status: 500 }), 1, []],
    ["a refused query", () => new Response(JSON.stringify({ error: "start past the lane's end" }), { status: 400 }), 1, []],
    ["a page cut short", () => new Response(new ArrayBuffer(12), { headers: pageHeaders }), RETRY_WAITS_MS.length + 1, RETRY_WAITS_MS],
    ["a page too long", () => new Response(new ArrayBuffer(20), { headers: pageHeaders }), 1, []],
  ])("asks again after %s, then gives up", async (_name, answer, asked, waits) => {
    const fetched = vi.fn(answer);
    vi.stubGlobal("fetch", fetched);
    const waited: number[] = [];
    const error = await fetchRange("/audio/a", 0, 4, undefined, "auto", async (ms) => void waited.push(ms)).catch((thrown: unknown) => thrown);
    expect(error).toBeInstanceOf(PageError);
    expect(fetched).toHaveBeenCalledTimes(asked);
    expect(waited).toEqual(waits);
  });

  it("reads the page whole after a body cut short", async () => {
    const program = new FakeProgram({ "/audio/a": { frames: 1000, channels: 2 } });
    const cut = () => new Response(new ArrayBuffer(12), { headers: pageHeaders });
    const fetched = vi.fn().mockImplementationOnce(cut).mockImplementation(program.fetch);
    vi.stubGlobal("fetch", fetched);
    const waited: number[] = [];
    const read = await fetchRange("/audio/a", 0, 4, undefined, "auto", async (ms) => void waited.push(ms));
    expect([...new Int16Array(read.buffer)]).toEqual(Array.from({ length: 8 }, (_, i) => sampleAt(i)));
    expect(waited).toEqual([RETRY_WAITS_MS[0]]);
  });

  it("waits as long as a busy program says, then reads the page", async () => {
    const program = new FakeProgram({ "/audio/a": { frames: 1000, channels: 2 } });
    const busy = () => new Response(JSON.stringify({ category: "busy", error: "busy" }), { status: 503, headers: { "Retry-After": "2" } });
    const fetched = vi.fn().mockImplementationOnce(busy).mockImplementationOnce(busy).mockImplementationOnce(() => Promise.reject(new TypeError("Failed to fetch"))).mockImplementation(program.fetch);
    vi.stubGlobal("fetch", fetched);
    const waited: number[] = [];
    const read = await fetchRange("/audio/a", 10, 5, undefined, "auto", async (ms) => void waited.push(ms));
    expect(read.frames).toBe(5);
    expect(waited).toEqual([2000, 2000, RETRY_WAITS_MS[0]]);
  });

  it("counts anything else thrown as a fetch that did not come back", () => {
    expect(failureOf(new Error("odd"))).toBe("fetch");
  });
});

describe("retryDelay", () => {
  it.each([
    ["no answer, first time", 0, null, null, "fetch", RETRY_WAITS_MS[0]],
    ["no answer, after every wait", RETRY_WAITS_MS.length, null, null, "fetch", null],
    ["a copy not found", 1, 404, null, "missing", RETRY_WAITS_MS[1]],
    ["a failing program", 3, 502, null, "fetch", RETRY_WAITS_MS[3]],
    ["a copy the program calls damaged", 0, 500, null, "damaged", null],
    ["a refused query", 0, 400, null, "fetch", null],
    ["busy, as long as it says", 0, 503, "3", "fetch", 3000],
    ["busy, for at most ten seconds", 0, 503, "3600", "fetch", 10000],
    ["busy, a second when it says nothing readable", 0, 503, "soon", "fetch", 1000],
    ["busy too often", BUSY_RETRIES, 503, "1", "fetch", null],
    ["503 without Retry-After, as a failing program", 0, 503, null, "fetch", RETRY_WAITS_MS[0]],
  ] as const)("%s", (_name, attempt, status, retryAfter, failure, expected) => {
    expect(retryDelay(attempt, status, retryAfter, failure)).toBe(expected);
  });
});

describe("FetchGate", () => {
  it.each([
    ["an ordinary load with room", 1, false, true],
    ["an ordinary load with two in flight", 2, false, false],
    ["an urgent load with two in flight", 2, true, true],
  ])("admits %s: %s", (_name, inFlight, urgent, admitted) => {
    const gate = new FetchGate();
    for (let i = 0; i < inFlight; i++) gate.begin(false);
    expect(gate.admits(urgent)).toBe(admitted);
  });

  it("is idle with nothing in flight", () => {
    const gate = new FetchGate();
    gate.begin(true);
    expect(gate.idle).toBe(false);
    gate.end(true);
    expect(gate.idle).toBe(true);
  });

  it("is quiet once the last urgent load has ended, whatever else is in flight", async () => {
    const gate = new FetchGate();
    const heard: string[] = [];
    await gate.quiet().then(() => heard.push("quiet at once"));
    gate.begin(true);
    gate.begin(true);
    gate.begin(false);
    void gate.quiet().then(() => heard.push("quiet"));
    gate.end(true);
    await Promise.resolve();
    expect(heard).toEqual(["quiet at once"]);
    gate.end(true);
    await Promise.resolve();
    expect(heard).toEqual(["quiet at once", "quiet"]);
    expect(gate.idle).toBe(false);
  });
});
