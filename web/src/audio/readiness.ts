// Whether the audio thread holds every page the page worker means it to
// hold, and whether the background pictures are complete: for a driver such
// as a test or the benchmark, which reads them from the hidden engine-state
// element. Nothing the listener sees or hears waits for either.
//
// The worker says "idle" once it has sent every page it wants held. Pages
// reach the worklet through the page, in order, so a ping sent behind them
// comes back as a pong only after the worklet has taken them all; the
// latest ping's pong makes the pages ready, and the next word from the
// worker makes them unready again.

import type { EngineCommand, EngineEvent } from "../lib/engine/mixer";

export class Readiness {
  private idle = false;
  private pagesHeld = false;
  private pingSeq = 0;
  private toWorklet: ((command: EngineCommand) => void) | null = null;

  // `changed` is told when the pages become ready or unready.
  constructor(
    private readonly pictures: { complete(): boolean },
    private readonly changed: () => void,
  ) {}

  pagesReady(): boolean {
    return this.pagesHeld;
  }

  picturesDone(): boolean {
    return this.pictures.complete();
  }

  // The worker's "idle" reply: every page it wants held has been sent (true)
  // or some are still loading (false).
  workerIdle(idle: boolean): void {
    this.pagesHeld = false;
    this.idle = idle;
    if (idle && this.toWorklet) this.ping();
    this.changed();
  }

  // The worklet's port, once the pages that waited for it have been sent.
  connect(toWorklet: (command: EngineCommand) => void): void {
    this.toWorklet = toWorklet;
    if (this.idle) this.ping();
  }

  // A pong of another number is not ours (the benchmark asks with its own
  // for the underrun count) or answers an older ping.
  pong(event: Extract<EngineEvent, { type: "pong" }>): void {
    if (event.seq !== this.pingSeq) return;
    this.pagesHeld = true;
    this.changed();
  }

  private ping(): void {
    this.toWorklet!({ type: "ping", seq: ++this.pingSeq });
  }
}
