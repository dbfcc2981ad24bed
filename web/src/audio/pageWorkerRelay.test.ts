import { describe, expect, it } from "vitest";
import type { LaneLabel } from "../lib/core/lanes";
import type { PageFormat } from "../lib/core/pcmFormat";
import type { EngineCommand } from "../lib/engine/mixer";
import { MeterFeed } from "../lib/engine/laneMeters";
import type { WorkerReply } from "../lib/messages/pageMessages";
import { AnalysisClient } from "./analysisClient";
import type { EarlyStart } from "./earlyStart";
import type { LaneSource } from "./laneSource";
import { LaneFailure, relayWorkerReplies, WorkletOutbox } from "./pageWorkerRelay";
import { PictureStore } from "./pictureStore";
import { Readiness } from "./readiness";
import { ViewPages } from "./viewPages";

const LANES: LaneSource[] = [
  { label: "A", audio: "/audio/a", name: "take.wav", measureLoudness: false },
  { label: "B", audio: "/audio/b", measureLoudness: false },
];
const FORMAT: PageFormat = { format: "s16", bits: 16, channels: 2, rate: 44100, sourceRate: 44100, laneFrames: 1000 };

// The worker's replies as the early start hands them on, and what reached the worklet.
function setup() {
  let reply: (message: WorkerReply) => void = () => {};
  const started = { listen: (handler: (message: WorkerReply) => void) => (reply = handler) } as unknown as EarlyStart;
  const formats: Partial<Record<LaneLabel, PageFormat>> = {};
  const worklet = new WorkletOutbox();
  const failures: string[] = [];
  const pictures = new PictureStore(LANES, () => {}, () => {});
  const readiness = new Readiness(pictures, () => {});
  const viewPages = new ViewPages(formats, new Map(), () => {}, () => {});
  const analysis = new AnalysisClient(() => {}, () => {});
  const known = relayWorkerReplies(started, LANES, { formats, worklet, pictures, viewPages, readiness, meters: new MeterFeed(), analysis, failed: (text) => failures.push(text) });
  return { reply: (message: WorkerReply) => reply(message), formats, worklet, readiness, known, failures };
}

describe("relayWorkerReplies", () => {
  it("settles once every lane's format is known", async () => {
    const { reply, formats, known } = setup();
    let settled = false;
    void known.then(() => (settled = true));
    reply({ type: "format", lane: 0, format: FORMAT });
    await Promise.resolve();
    expect(settled).toBe(false);
    reply({ type: "format", lane: 1, format: { ...FORMAT, rate: 48000 } });
    await known;
    expect([formats.A?.rate, formats.B?.rate]).toEqual([44100, 48000]);
  });

  it.each<[string, Extract<WorkerReply, { type: "failed" }>, string]>([
    ["a lane with its file's name", { type: "failed", lane: 0, failure: "decode", text: "bad header" }, "Could not decode lane A (take.wav): bad header"],
    ["a lane without one", { type: "failed", lane: 1, failure: "fetch", text: "no answer" }, "Lane B is lost: its pages could not be fetched (no answer). Start `quellmark-compare` again and open the address it prints in this tab."],
    ["a damaged copy", { type: "failed", lane: 1, failure: "damaged", text: "Lane B's playback copy is damaged: run `quellmark-compare` again to make a new one" }, "Lane B's playback copy is damaged: run `quellmark-compare` again to make a new one"],
    ["a copy gone", { type: "failed", lane: 1, failure: "missing", text: "Lane B's playback copy is gone: run `quellmark-compare` again" }, "Lane B's playback copy is gone: run `quellmark-compare` again"],
  ])("fails with the text of %s", async (_name, failure, text) => {
    const { reply, known, failures } = setup();
    reply(failure);
    await expect(known).rejects.toEqual(new LaneFailure(text));
    expect(failures).toEqual([text]);
  });

  it("holds the pages for the worklet in order until it exists, then pings behind them", () => {
    const { reply, worklet, readiness } = setup();
    const buffer = new ArrayBuffer(8);
    reply({ type: "page", lane: 0, index: 3, buffer, frames: 2 });
    reply({ type: "evict", lane: 1, index: 0 });
    reply({ type: "idle", idle: true });
    const sent: [EngineCommand, Transferable[] | undefined][] = [];
    const send = (command: EngineCommand, transfer?: Transferable[]) => void sent.push([command, transfer]);
    worklet.connect(send);
    readiness.connect(send);
    reply({ type: "evict", lane: 0, index: 3 });
    expect(sent).toEqual([
      [{ type: "page", lane: 0, index: 3, buffer, frames: 2 }, [buffer]],
      [{ type: "evict", lane: 1, index: 0 }, []],
      [{ type: "ping", seq: 1 }, undefined],
      [{ type: "evict", lane: 0, index: 3 }, []],
    ]);
  });
});
