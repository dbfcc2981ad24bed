// The playback engine's arithmetic, free of the audio graph.
//   Region {start, end}            seconds, start <= end once ordered
//   clamp(x, lo, hi)
//   orderRegion(a, b, duration)    -> ordered region, both ends clamped to 0..duration
//   effectiveLoop(region, looping, shortest) -> the loop the sources run, or null
//   wrapIntoLoop(p, loop)          -> p, or p moved into the loop at the same phase once past its end
//   playOffset(offset, loop)       -> the offset the sources really play from (wrapped into the loop)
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

// Every run starts from the offset wrapped into the loop in force, so that
// a start past the loop's end plays the loop at the matching phase.
export function playOffset(offset: number, loop: Region | null): number {
  return loop === null ? offset : wrapIntoLoop(offset, loop);
}

// Frames the audio thread renders at a time.
export const RENDER_QUANTUM_FRAMES = 128;
