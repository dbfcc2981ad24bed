// The page's side of the page worker's analyses: it asks for the average
// spectrum and for spectrograms, keeps the latest answers, and says when one
// arrives so the displays draw again.
//   client.requestSpectrum(rate, lanes)     asks for the lanes' average spectrum (a newer ask replaces it)
//   client.spectrum                         the latest answer, with the time it took
//   client.spectrogram(key, source, rate, ask) -> {exact, standIn}: the answer for exactly `ask`
//     (asked for once when missing), and meanwhile the latest answer for that key and axis

import type { WorkerReply, WorkerRequest } from "../lib/messages/pageMessages";
import type { AnalysisSource, SpectrogramReply, SpectrumReply, SpectrumRequest } from "../lib/views/analysisJobs";
import type { SpectrogramAsk } from "../lib/views/lanePicture";

export interface SpectrumAnswer {
  reply: SpectrumReply;
  // What was asked, and how long the answer took from the ask (ms).
  asked: SpectrumRequest;
  elapsed: number;
}

// A few answers per display: the fit view's and the latest zoomed ones.
const GRIDS_KEPT = 24;

export class AnalysisClient {
  spectrum: SpectrumAnswer | null = null;
  // The newest ask not yet answered.
  private spectrumPending: SpectrumRequest | null = null;
  private spectrumAskedAt = 0;
  private nextId = 0;
  private readonly grids = new Map<string, SpectrogramReply>();
  private readonly asked = new Map<string, string>();

  constructor(
    private readonly send: (request: WorkerRequest) => void,
    private readonly changed: () => void,
  ) {}

  requestSpectrum(rate: number, lanes: SpectrumRequest["lanes"]): void {
    const request = { id: ++this.nextId, rate, lanes };
    this.spectrumPending = request;
    this.spectrumAskedAt = performance.now();
    this.send({ type: "spectrum", request });
  }

  spectrogram(key: string, source: AnalysisSource, rate: number, ask: SpectrogramAsk): { exact: SpectrogramReply | null; standIn: SpectrogramReply | null } {
    const name = askName(key, ask);
    const exact = this.grids.get(name) ?? null;
    if (exact) return { exact, standIn: null };
    // One ask in flight per key: a newer one replaces it in the worker.
    if (this.asked.get(key) !== name) {
      this.asked.set(key, name);
      this.send({ type: "spectrogram", request: { id: ++this.nextId, key, source, rate, ...ask } });
    }
    let standIn: SpectrogramReply | null = null;
    for (const grid of this.grids.values()) {
      if (grid.key === key && grid.scale === ask.scale && grid.rows === ask.rows) standIn = grid;
    }
    return { exact: null, standIn };
  }

  handle(reply: Extract<WorkerReply, { type: "spectrum" | "spectrogram" }>): void {
    if (reply.type === "spectrum") {
      if (this.spectrumPending?.id !== reply.reply.id) return;
      this.spectrum = { reply: reply.reply, asked: this.spectrumPending, elapsed: performance.now() - this.spectrumAskedAt };
      this.spectrumPending = null;
    } else {
      const grid = reply.reply;
      const name = askName(grid.key, grid);
      if (this.asked.get(grid.key) === name) this.asked.delete(grid.key);
      this.grids.delete(name);
      this.grids.set(name, grid);
      while (this.grids.size > GRIDS_KEPT) this.grids.delete(this.grids.keys().next().value!);
    }
    this.changed();
  }
}

function askName(key: string, ask: SpectrogramAsk): string {
  return [key, ask.from, ask.to, ask.columns, ask.rows, ask.scale].join("|");
}
