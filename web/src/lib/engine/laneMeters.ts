// The meters of the output and of every lane, kept in the audio thread, and
// the page's copy of their latest readings.
//   MeterBank(rate, report)      in the worklet: push(output, lanes) every quantum,
//                                handle(command); reports about ten times a second
//   MeterFeed                    on the page: the latest report and every lane's
//                                integrated loudness, for components to subscribe to
//
// Every lane is metered, heard or not, from the same timeline frames the
// mixer plays, after its loudness gain: a lane's reading does not change
// when it goes live, and while X plays the lanes' meters say nothing of
// which lane X is. Its clip light alone is judged before the gain: it tells
// whether the file clips, which an attenuation would hide.

import type { LaneLabel } from "../core/lanes";
import { SourceMeter, type MeterReading } from "../dsp/meters";

export type MeterCommand =
  // Clears the clip light of one lane, or of the output without `lane`.
  | { type: "clearClip"; seq: number; lane?: number }
  // Each lane's loudness gain (linear), applied before it is metered.
  | { type: "meterGains"; gains: Record<number, number> };

export interface MeterReport {
  output: MeterReading;
  lanes: Record<number, MeterReading>;
}

export type LaneVisitor = (lane: number, channels: readonly Float32Array[], frames: number) => void;

// What the mixer offers the meters: every lane's share of the quantum it
// has just rendered, at unity gain (silence where the lane has no audio).
export interface LaneQuanta {
  eachLane(visit: LaneVisitor): void;
}

export function isMeterCommand(command: { type: string }): command is MeterCommand {
  return command.type === "clearClip" || command.type === "meterGains";
}

export class MeterBank {
  private readonly output: SourceMeter;
  private readonly lanes = new Map<number, { meter: SourceMeter; scaled: Float32Array[] }>();
  private gains: Record<number, number> = {};
  private sinceReport = 0;
  // Bound once: the audio thread allocates nothing per quantum.
  private readonly meterLane: LaneVisitor = (lane, channels, frames) => {
    let entry = this.lanes.get(lane);
    if (!entry || entry.scaled.length !== channels.length || entry.scaled[0].length < frames) {
      entry = { meter: entry?.meter ?? new SourceMeter(this.rate), scaled: channels.map(() => new Float32Array(Math.max(frames, 128))) };
      this.lanes.set(lane, entry);
    }
    // Scaled as the mixer scales a term, in single precision.
    const gain = Math.fround(this.gains[lane] ?? 1);
    for (let c = 0; c < channels.length; c++) {
      const from = channels[c];
      const to = entry.scaled[c];
      for (let i = 0; i < frames; i++) to[i] = Math.fround(from[i] * gain);
    }
    entry.meter.push(entry.scaled, frames, channels);
  };

  constructor(
    private readonly rate: number,
    private readonly report: (report: MeterReport) => void,
  ) {
    this.output = new SourceMeter(rate);
  }

  handle(command: MeterCommand): void {
    if (command.type === "meterGains") {
      this.gains = command.gains;
      return;
    }
    const meter = command.lane === undefined ? this.output : this.lanes.get(command.lane)?.meter;
    meter?.clearClip(command.seq);
  }

  push(output: readonly Float32Array[], lanes: LaneQuanta): void {
    const frames = output[0]?.length ?? 0;
    if (frames === 0) return;
    this.output.push(output, frames);
    lanes.eachLane(this.meterLane);
    this.sinceReport += frames;
    if (this.sinceReport < this.rate / 10) return;
    this.sinceReport = 0;
    const readings: Record<number, MeterReading> = {};
    for (const [lane, { meter }] of this.lanes) readings[lane] = meter.read();
    this.report({ output: this.output.read(), lanes: readings });
  }
}

export interface MeterSnapshot {
  output: MeterReading | null;
  lanes: Partial<Record<LaneLabel, MeterReading>>;
  // Measured by the page's background pass: LUFS, or null when no block
  // passed the gate; absent until the pass has read the whole lane.
  integrated: Partial<Record<LaneLabel, number | null>>;
}

// The page's side: one snapshot, replaced on every report, that any number
// of components read (React's external-store pattern), so ten reports a
// second redraw the meters and nothing else.
export class MeterFeed {
  private snapshot: MeterSnapshot = { output: null, lanes: {}, integrated: {} };
  private readonly listeners = new Set<() => void>();

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly current = (): MeterSnapshot => this.snapshot;

  publish(output: MeterReading, lanes: Partial<Record<LaneLabel, MeterReading>>): void {
    this.replace({ ...this.snapshot, output, lanes });
  }

  setIntegrated(label: LaneLabel, lufs: number | null): void {
    this.replace({ ...this.snapshot, integrated: { ...this.snapshot.integrated, [label]: lufs } });
  }

  private replace(snapshot: MeterSnapshot): void {
    this.snapshot = snapshot;
    for (const listener of this.listeners) listener();
  }
}
