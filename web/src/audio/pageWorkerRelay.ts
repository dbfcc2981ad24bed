// The relay between the page worker, the page and the one AudioWorklet. The
// page owns the worklet's only port, so pages from the worker and commands
// from the engine reach the audio thread in one queue.
//   new WorkletOutbox()                      commands for the worklet, held in order until it exists
//   relayWorkerReplies(started, lanes, to)   routes the worker's replies; settles once every lane's
//                                            format is known, or fails with the first lane's failure
//   relayWorkletEvents(port, lanes, to)      routes the worklet's events

import type { LaneLabel } from "../lib/core/lanes";
import type { PageFormat } from "../lib/core/pcmFormat";
import type { MeterReading } from "../lib/dsp/meters";
import type { EngineCommand, EngineEvent } from "../lib/engine/mixer";
import type { MeterFeed } from "../lib/engine/laneMeters";
import type { WorkerReply, WorkerRequest } from "../lib/messages/pageMessages";
import { requestFailed } from "../lib/session/serverWatch";
import type { AnalysisClient } from "./analysisClient";
import { LANE_IDS, type EarlyStart } from "./earlyStart";
import { labelsByLane, type LaneSource } from "./laneSource";
import type { PictureStore } from "./pictureStore";
import type { PlaybackEngine, Send } from "./playbackEngine";
import type { Readiness } from "./readiness";
import type { ViewPages } from "./viewPages";

// A failure that already carries its whole text, naming the lane and its file.
export class LaneFailure extends Error {}

// "Could not decode lane B (mix.wav): …"; for a playback copy that is
// damaged or gone, the program's own sentence naming the lane and the cure;
// for pages that could not be fetched however often asked, the lane lost and
// what brings it back.
function laneFailureText(lane: LaneSource, reply: Extract<WorkerReply, { type: "failed" }>): string {
  if (reply.failure === "damaged" || reply.failure === "missing") return reply.text;
  const named = `${lane.label}${lane.name ? ` (${lane.name})` : ""}`;
  if (reply.failure === "fetch") {
    return `Lane ${named} is lost: its pages could not be fetched (${reply.text}). Start \`quellmark-compare\` again and open the address it prints in this tab.`;
  }
  return `Could not ${reply.failure} lane ${named}: ${reply.text}`;
}

// Pages that arrive before the worklet exists wait here, in order.
export class WorkletOutbox {
  private send: Send | null = null;
  private readonly waiting: { command: EngineCommand; transfer: Transferable[] }[] = [];

  post(command: EngineCommand, transfer: Transferable[] = []): void {
    if (this.send) this.send(command, transfer);
    else this.waiting.push({ command, transfer });
  }

  // From now on straight to `send`, after what waited.
  connect(send: Send): void {
    this.send = send;
    for (const { command, transfer } of this.waiting.splice(0)) send(command, transfer);
  }
}

export interface WorkerReplyTargets {
  // Filled in as each lane's format arrives.
  formats: Partial<Record<LaneLabel, PageFormat>>;
  worklet: WorkletOutbox;
  pictures: PictureStore;
  viewPages: ViewPages;
  readiness: Readiness;
  meters: MeterFeed;
  analysis: AnalysisClient;
  // Told a lane's failure, also after the formats have become known.
  failed(text: string): void;
}

export function relayWorkerReplies(started: EarlyStart, lanes: readonly LaneSource[], to: WorkerReplyTargets): Promise<void> {
  const labelOf = labelsByLane(lanes);
  let formatsKnown: () => void = () => {};
  let formatsFailed: (error: Error) => void = () => {};
  const known = new Promise<void>((resolve, reject) => {
    formatsKnown = resolve;
    formatsFailed = reject;
  });
  started.listen((reply) => {
    switch (reply.type) {
      case "format":
        to.formats[labelOf.get(reply.lane)!] = reply.format;
        if (lanes.every(({ label }) => to.formats[label])) formatsKnown();
        return;
      case "page":
        to.worklet.post({ type: "page", lane: reply.lane, index: reply.index, buffer: reply.buffer, frames: reply.frames }, [reply.buffer]);
        return;
      case "evict":
        to.worklet.post({ type: "evict", lane: reply.lane, index: reply.index });
        return;
      case "failed": {
        const text = laneFailureText(lanes.find(({ label }) => LANE_IDS[label] === reply.lane)!, reply);
        formatsFailed(new LaneFailure(text));
        if (reply.failure === "fetch") requestFailed();
        to.failed(text);
        return;
      }
      case "views":
        to.pictures.receive(reply.key === "difference" ? "difference" : labelOf.get(reply.key)!, reply);
        return;
      case "idle":
        to.readiness.workerIdle(reply.idle);
        return;
      case "loudness":
        to.meters.setIntegrated(labelOf.get(reply.lane)!, reply.lufs);
        return;
      case "viewPage":
        to.viewPages.receive(reply);
        return;
      case "spectrum":
      case "spectrogram":
        to.analysis.handle(reply);
        return;
    }
  });
  return known;
}

export interface WorkletEventTargets {
  toWorker(request: WorkerRequest, transfer: Transferable[]): void;
  meters: MeterFeed;
  readiness: Readiness;
  engine: PlaybackEngine;
}

// A page the worklet has done with goes back to the worker to be filled again.
export function relayWorkletEvents(port: MessagePort, lanes: readonly LaneSource[], to: WorkletEventTargets): void {
  const labelOf = labelsByLane(lanes);
  port.onmessage = (event: MessageEvent<EngineEvent>) => {
    const message = event.data;
    if (message.type === "recycle") to.toWorker({ type: "recycle", buffer: message.buffer }, [message.buffer]);
    else if (message.type === "meters") {
      const byLabel: Partial<Record<LaneLabel, MeterReading>> = {};
      for (const [lane, reading] of Object.entries(message.report.lanes)) {
        const label = labelOf.get(Number(lane));
        if (label) byLabel[label] = reading;
      }
      to.meters.publish(message.report.output, byLabel);
    } else if (message.type === "pong") to.readiness.pong(message);
    else to.engine.handle(message);
  };
}
