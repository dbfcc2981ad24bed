import { afterEach, describe, expect, it, vi } from "vitest";
import { startEarly } from "./earlyStart";
import type { WorkerReply } from "../lib/messages/pageMessages";

class FakeWorker {
  static last: FakeWorker;
  posted: unknown[] = [];
  onmessage: ((event: { data: WorkerReply }) => void) | null = null;
  constructor(readonly url: string) {
    FakeWorker.last = this;
  }
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  reply(data: WorkerReply) {
    this.onmessage?.({ data });
  }
}

class FakeContext {
  static made: FakeContext[] = [];
  readonly sampleRate: number;
  modules: string[] = [];
  audioWorklet = { addModule: async (url: string) => void this.modules.push(url) };
  constructor(options: { sampleRate: number }) {
    this.sampleRate = options.sampleRate;
    FakeContext.made.push(this);
  }
  close = async () => {};
}

const document = (rate?: number, source = false) => ({
  candidates: [
    { label: "A", audio: "/audio/aaa", sample_rate: rate },
    { label: "B", audio: "/audio/bbb", sample_rate: rate },
  ],
  source: source ? { audio: "/audio/src" } : null,
  loudness_match: { enabled: false },
});

const TOKEN = "00112233445566778899aabbccddeeff";

// The session answer, the devices' answer and the test's steps in order.
function setUp(answer: Response, devices: Promise<unknown>) {
  FakeContext.made = [];
  vi.stubGlobal("fetch", vi.fn(async (_path: string, _init?: RequestInit) => answer));
  vi.stubGlobal("Worker", FakeWorker);
  vi.stubGlobal("AudioContext", FakeContext);
  vi.stubGlobal("navigator", { mediaDevices: { enumerateDevices: () => devices } });
  return startEarly({ worker: "/assets/page-worker.js", worklet: "/assets/engine-worklet.js" }, { token: TOKEN, kept: true });
}

const format = (lane: number): WorkerReply =>
  ({ type: "format", lane, format: { format: "s16", bits: 16, channels: 2, rate: 44100, sourceRate: 44100, laneFrames: 100 } }) as unknown as WorkerReply;

afterEach(() => vi.unstubAllGlobals());

describe("startEarly", () => {
  it("opens the document's lanes once, in order, and keeps the worker's replies for the engine", async () => {
    const early = setUp(new Response(JSON.stringify(document(44100, true))), Promise.resolve([]));
    await early.document;
    await Promise.resolve();
    // The session is asked for with the token, and the worker is told it with the lanes.
    const [[path, init]] = vi.mocked(fetch).mock.calls;
    expect(path).toBe("/session");
    expect(new Headers(init?.headers).get("X-Quellmark-Token")).toBe(TOKEN);
    const worker = FakeWorker.last;
    expect(worker.url).toBe("/assets/page-worker.js");
    expect(worker.posted).toEqual([{ type: "open", token: TOKEN, lanes: [{ lane: 0, audio: "/audio/aaa" }, { lane: 1, audio: "/audio/bbb" }, { lane: 2, audio: "/audio/src" }] }]);
    early.open([{ label: "A", audio: "/audio/aaa" }]);
    expect(worker.posted).toHaveLength(1);

    worker.reply(format(0));
    worker.reply(format(1));
    const heard: WorkerReply[] = [];
    early.listen((reply) => heard.push(reply));
    worker.reply(format(2));
    expect(heard.map((reply) => (reply as { lane: number }).lane)).toEqual([0, 1, 2]);

    const context = (await early.context) as unknown as FakeContext;
    expect(context.sampleRate).toBe(44100);
    expect(context.modules).toEqual(["/assets/engine-worklet.js"]);
  });

  it("makes the context only once the output has started or the worker runs, and keeps the worker's start to itself", async () => {
    let started: () => void = () => {};
    const early = setUp(new Response(JSON.stringify(document(48000))), new Promise((resolve) => (started = () => resolve([]))));
    const heard: WorkerReply[] = [];
    early.listen((reply) => heard.push(reply));
    await early.document;
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(FakeContext.made).toHaveLength(0);
    FakeWorker.last.reply({ type: "started" });
    expect(((await early.context) as unknown as FakeContext).sampleRate).toBe(48000);
    expect(heard).toEqual([]);
    started();
  });

  it.each([
    ["a failed answer", new Response("no", { status: 403 })],
    ["a document without A's rate", new Response(JSON.stringify(document(undefined)))],
    ["a document without candidate B", new Response(JSON.stringify({ candidates: [{ label: "A", audio: "/audio/aaa", sample_rate: 44100 }], loudness_match: { enabled: false } }))],
  ])("leaves the context to the engine after %s", async (_, answer) => {
    const early = setUp(answer, Promise.resolve([]));
    expect(await early.context).toBeNull();
    expect(FakeContext.made).toHaveLength(0);
  });

  it("rejects the document with the parse failure of a broken answer", async () => {
    const early = setUp(new Response("{"), Promise.resolve([]));
    await expect(early.document).rejects.toThrow();
    expect(await early.context).toBeNull();
    expect(FakeWorker.last.posted).toEqual([]);
  });
});
