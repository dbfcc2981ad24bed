// The record body's extension member: the kept ABX run and how the listener
// used the alignment. The server counts the trials and takes the alignment
// pairs from its own session; the page sends only what it alone knows.
//   recordExt({trials, alignment}) -> the `ext` member, or undefined when there is nothing to add

import { abxBody, type AbxBody, type AbxTrial } from "./abx";

export interface AlignmentUse {
  compensated: boolean;
  differenceHeard: boolean;
}

export interface RecordExt {
  "quellmark.abx"?: AbxBody;
  "quellmark.alignment"?: { compensated: boolean; difference_heard: boolean };
}

export function recordExt({ trials, alignment }: { trials: readonly AbxTrial[] | null; alignment: AlignmentUse | null }): RecordExt | undefined {
  const ext: RecordExt = {};
  if (trials !== null && trials.length > 0) ext["quellmark.abx"] = abxBody(trials);
  if (alignment !== null) {
    ext["quellmark.alignment"] = { compensated: alignment.compensated, difference_heard: alignment.differenceHeard };
  }
  return Object.keys(ext).length > 0 ? ext : undefined;
}
