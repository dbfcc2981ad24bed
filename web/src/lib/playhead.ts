// The playback engine's arithmetic, free of the audio graph.
//   Region {start, end}            seconds, start <= end once ordered
//   clamp(x, lo, hi)
//   orderRegion(a, b, duration)    -> ordered region, both ends clamped to 0..duration
//   effectiveLoop(region, looping, shortest) -> the loop the sources run, or null
//   wrapIntoLoop(p, loop)          -> p, or p moved into the loop at the same phase once past its end
//   runPosition(startOffset, elapsed, loop, duration) -> the position a running playhead shows
//   playOffset(offset, loop)       -> the offset the sources really play from (wrapped into the loop)
//   startLead(sampleRate, baseLatency) -> seconds between reading the clock and the shared start time
//   STEP_SECONDS                   transport step of the arrow keys

export interface Region {
  start: number;
  end: number;
}

export const STEP_SECONDS = 2;

export function clamp(x: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, x));
}

export function orderRegion(a: number, b: number, duration: number): Region {
  return {
    start: clamp(Math.min(a, b), 0, duration),
    end: clamp(Math.max(a, b), 0, duration),
  };
}

// Every lane must hold the whole loop or the lanes would wrap at different
// moments, so the loop ends where the shortest lane ends.
export function effectiveLoop(region: Region | null, looping: boolean, shortest: number): Region | null {
  if (!looping || region === null) return null;
  const end = Math.min(region.end, shortest);
  return end > region.start ? { start: region.start, end } : null;
}

export function wrapIntoLoop(p: number, loop: Region): number {
  const length = loop.end - loop.start;
  if (length <= 0 || p < loop.end) return p;
  const wrapped = loop.start + ((p - loop.start) % length);
  // Rounding can land exactly on the end, which is the start again.
  return wrapped < loop.end ? wrapped : loop.start;
}

// A looping buffer source told to start at or past its loop end does not
// wrap the offset: Chromium plays from the loop start instead. So every run
// is started from the wrapped offset itself, and the playhead follows that.
export function playOffset(offset: number, loop: Region | null): number {
  return loop === null ? offset : wrapIntoLoop(offset, loop);
}

// Sources scheduled for "now" start late by however long the script runs
// between the calls, each by a different amount. Scheduling all of them for
// one instant a little ahead (two render quanta plus the output's base
// latency) gives the audio thread the same start frame for every lane.
export const RENDER_QUANTUM_FRAMES = 128;
export function startLead(sampleRate: number, baseLatency: number | undefined): number {
  const quanta = sampleRate > 0 ? (2 * RENDER_QUANTUM_FRAMES) / sampleRate : 0;
  return quanta + (baseLatency !== undefined && baseLatency > 0 ? baseLatency : 0);
}

// A run that starts before the loop plays into it and only then wraps, the
// way a looping buffer source does.
// Before the shared start time arrives nothing has played yet, so the
// playhead waits at the start offset.
export function runPosition(startOffset: number, elapsed: number, loop: Region | null, duration: number): number {
  const p = startOffset + Math.max(0, elapsed);
  if (loop === null) return clamp(p, 0, duration);
  const length = loop.end - loop.start;
  if (length <= 0 || p < loop.end) return clamp(p, 0, duration);
  return wrapIntoLoop(p, loop);
}
