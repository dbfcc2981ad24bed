import { describe, expect, it } from "vitest";
import { AnalysisClient } from "./analysisClient";
import type { WorkerRequest } from "../lib/messages/pageMessages";
import type { SpectrogramReply } from "../lib/views/analysisJobs";

const ask = (from: number, to: number) => ({ from, to, columns: 4, rows: 2, scale: "log" as const });

function grid(request: Extract<WorkerRequest, { type: "spectrogram" }>["request"]): SpectrogramReply {
  const { id, key, from, to, columns, rows, scale } = request;
  return { id, key, from, to, columns, rows, scale, frameSize: 4096, data: new Float32Array(columns * rows) };
}

describe("analysis client", () => {
  it("asks for a spectrogram once, stands in with the last answer, and keeps the exact one", () => {
    const sent: WorkerRequest[] = [];
    let changes = 0;
    const client = new AnalysisClient((request) => sent.push(request), () => changes++);
    expect(client.spectrogram("A", { lane: 0 }, 48000, ask(0, 1000))).toEqual({ exact: null, standIn: null });
    client.spectrogram("A", { lane: 0 }, 48000, ask(0, 1000));
    expect(sent.length).toBe(1);
    client.handle({ type: "spectrogram", reply: grid((sent[0] as Extract<WorkerRequest, { type: "spectrogram" }>).request) });
    expect(changes).toBe(1);
    expect(client.spectrogram("A", { lane: 0 }, 48000, ask(0, 1000)).exact?.to).toBe(1000);
    const zoomed = client.spectrogram("A", { lane: 0 }, 48000, ask(0, 500));
    expect(zoomed.exact).toBeNull();
    expect(zoomed.standIn?.to).toBe(1000);
    expect(sent.length).toBe(2);
    // Another lane's answers never stand in.
    expect(client.spectrogram("B", { lane: 1 }, 48000, ask(0, 500)).standIn).toBeNull();
  });

  it("keeps only the answer to the newest spectrum ask", () => {
    const sent: WorkerRequest[] = [];
    const client = new AnalysisClient((request) => sent.push(request), () => {});
    client.requestSpectrum(48000, [{ lane: 0, from: 0, to: 10, length: 10 }]);
    client.requestSpectrum(48000, [{ lane: 0, from: 0, to: 20, length: 20 }]);
    const ids = sent.map((request) => (request as Extract<WorkerRequest, { type: "spectrum" }>).request.id);
    const reply = (id: number) => ({ type: "spectrum" as const, reply: { id, centres: new Float32Array(0), lanes: [] } });
    client.handle(reply(ids[0]));
    expect(client.spectrum).toBeNull();
    client.handle(reply(ids[1]));
    expect(client.spectrum?.asked.lanes[0].to).toBe(20);
  });
});
