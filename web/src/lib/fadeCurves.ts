// Equal-power crossfade curves for the lane switch.
//   CROSSFADE_SECONDS, FADE_CURVE_POINTS
//   equalPowerCurves(points?)  -> {up, down}, sin/cos over a quarter turn, single precision
//   scaleCurves(curves, gain)  -> curves multiplied by gain; the same object when gain is exactly 1

export const CROSSFADE_SECONDS = 0.01;
export const FADE_CURVE_POINTS = 64;

export interface FadeCurves {
  up: Float32Array;
  down: Float32Array;
}

// The browser interpolates linearly between the points; 64 keep the summed
// power of the two lanes within a fraction of a dB of constant. down[i] is
// cos θ written as sin(π/2 − θ), the up curve reversed: Math.cos(π/2) is
// 6e-17, and an outgoing lane must end on an exact 0.
export function equalPowerCurves(points: number = FADE_CURVE_POINTS): FadeCurves {
  const n = Math.max(2, Math.floor(points));
  const up = new Float32Array(n);
  for (let i = 0; i < n; i++) up[i] = Math.sin((i / (n - 1)) * (Math.PI / 2));
  return { up, down: up.slice().reverse() };
}

export function scaleCurves(curves: FadeCurves, gain: number): FadeCurves {
  if (gain === 1) return curves;
  return {
    up: curves.up.map((v) => v * gain),
    down: curves.down.map((v) => v * gain),
  };
}
