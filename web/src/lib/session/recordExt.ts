// The record body's extension member: every ABX run and how the listener
// used the alignment. The server counts the trials and takes the alignment
// pairs from its own session; the page sends only what it alone knows.
//   recordExt({runs, alignment}) -> the `ext` member, or undefined when there is nothing to add

import { abxBody, type AbxBody, type DesignChange } from "./abx";
import type { AbxDesign } from "./abxDesign";
import type { RecordedRun } from "./abxRuns";

export interface AbxRunBody extends AbxBody {
  target: number;
  design: AbxDesign;
  design_changes: DesignChange[];
  feedback: boolean;
  discarded: boolean;
  stopped_early: boolean;
}

export interface AlignmentUse {
  compensated: boolean;
  differenceHeard: boolean;
}

export interface RecordExt {
  "quellmark.abx"?: { runs: AbxRunBody[] };
  "quellmark.alignment"?: { compensated: boolean; difference_heard: boolean };
}

export function recordExt({ runs, alignment }: { runs: readonly RecordedRun[]; alignment: AlignmentUse | null }): RecordExt | undefined {
  const ext: RecordExt = {};
  if (runs.length > 0) {
    ext["quellmark.abx"] = {
      runs: runs.map((run) => ({
        target: run.target,
        design: run.design,
        design_changes: run.design_changes,
        feedback: run.feedback,
        discarded: run.discarded,
        stopped_early: run.stopped_early,
        ...abxBody(run.trials),
      })),
    };
  }
  if (alignment !== null) {
    ext["quellmark.alignment"] = { compensated: alignment.compensated, difference_heard: alignment.differenceHeard };
  }
  return Object.keys(ext).length > 0 ? ext : undefined;
}
