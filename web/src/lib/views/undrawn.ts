// The stretches of a display whose pictures are not yet computed, so that
// they are shown as such and never as silence.
//   undrawnRuns(values, count, left, step, width) -> runs as fractions of the width
//     values[i] is NaN where column i is not yet computed; column i covers
//     left + i·step .. left + (i + 1)·step of a display `width` wide
//   sameRuns(a, b) -> whether two lists of runs are equal

export interface UndrawnRun {
  from: number;
  to: number;
}

export function undrawnRuns(values: ArrayLike<number>, count: number, left: number, step: number, width: number): UndrawnRun[] {
  const runs: UndrawnRun[] = [];
  if (!(width > 0) || !(step > 0)) return runs;
  let start = -1;
  const close = (end: number) => {
    const from = Math.max(0, left + start * step) / width;
    const to = Math.min(width, left + end * step) / width;
    if (to > from) runs.push({ from, to });
    start = -1;
  };
  for (let i = 0; i < count; i++) {
    if (Number.isNaN(values[i])) {
      if (start < 0) start = i;
    } else if (start >= 0) {
      close(i);
    }
  }
  if (start >= 0) close(count);
  return runs;
}

export function sameRuns(a: readonly UndrawnRun[], b: readonly UndrawnRun[]): boolean {
  return a.length === b.length && a.every((run, i) => run.from === b[i].from && run.to === b[i].to);
}
