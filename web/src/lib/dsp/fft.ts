// A radix-2 FFT whose bit reversal and twiddles are computed once per size:
// the spectrum and spectrogram run tens of thousands of 4,096- to
// 16,384-point transforms per request, where a cosine per butterfly would
// dominate.
//   fftPlan(size)              -> the shared plan for a power-of-two size
//   plan.transform(re, im)     in-place forward transform, e^(−2πi·k·n/N), unscaled
//   hann(length)               -> the periodic Hann window, w[n] = 0.5 − 0.5·cos(2πn/length)
//   addChannelPower(channels, start, window, power, scale, edgeScale)
//                              adds every channel's |X[k]|², k = 0 .. N/2, of one windowed frame

export class Fft {
  readonly size: number;
  private readonly reverse: Uint32Array;
  private readonly cos: Float64Array;
  private readonly sin: Float64Array;

  constructor(size: number) {
    if (!(size >= 1) || (size & (size - 1)) !== 0) throw new RangeError(`FFT size ${size} is not a power of two`);
    this.size = size;
    this.reverse = new Uint32Array(size);
    const bits = Math.round(Math.log2(size));
    for (let i = 0; i < size; i++) {
      let r = 0;
      for (let b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
      this.reverse[i] = r;
    }
    this.cos = new Float64Array(size / 2);
    this.sin = new Float64Array(size / 2);
    for (let k = 0; k < size / 2; k++) {
      this.cos[k] = Math.cos((2 * Math.PI * k) / size);
      this.sin[k] = -Math.sin((2 * Math.PI * k) / size);
    }
  }

  transform(re: Float64Array, im: Float64Array): void {
    const n = this.size;
    const reverse = this.reverse;
    for (let i = 0; i < n; i++) {
      const j = reverse[i];
      if (i < j) {
        const r = re[i];
        re[i] = re[j];
        re[j] = r;
        const m = im[i];
        im[i] = im[j];
        im[j] = m;
      }
    }
    // The first two stages at once: their twiddles are 1 and −i, so a
    // group of four needs no multiplication.
    let first = 2;
    if (n >= 4) {
      for (let a = 0; a < n; a += 4) {
        const r0 = re[a] + re[a + 1];
        const i0 = im[a] + im[a + 1];
        const r1 = re[a] - re[a + 1];
        const i1 = im[a] - im[a + 1];
        const r2 = re[a + 2] + re[a + 3];
        const i2 = im[a + 2] + im[a + 3];
        const r3 = re[a + 2] - re[a + 3];
        const i3 = im[a + 2] - im[a + 3];
        re[a] = r0 + r2;
        im[a] = i0 + i2;
        re[a + 2] = r0 - r2;
        im[a + 2] = i0 - i2;
        // (r3 + i·i3)·(−i) = i3 − i·r3
        re[a + 1] = r1 + i3;
        im[a + 1] = i1 - r3;
        re[a + 3] = r1 - i3;
        im[a + 3] = i1 + r3;
      }
      first = 8;
    }
    const cos = this.cos;
    const sin = this.sin;
    for (let size = first; size <= n; size <<= 1) {
      const half = size >> 1;
      const stride = n / size;
      if (half < stride) {
        // Small groups, many of them: each twiddle is loaded once for all.
        for (let k = 0, t = 0; k < half; k++, t += stride) {
          const wr = cos[t];
          const wi = sin[t];
          for (let a = k; a < n; a += size) {
            const b = a + half;
            const tr = re[b] * wr - im[b] * wi;
            const ti = re[b] * wi + im[b] * wr;
            re[b] = re[a] - tr;
            im[b] = im[a] - ti;
            re[a] += tr;
            im[a] += ti;
          }
        }
        continue;
      }
      for (let start = 0; start < n; start += size) {
        for (let k = 0, t = 0; k < half; k++, t += stride) {
          const wr = cos[t];
          const wi = sin[t];
          const a = start + k;
          const b = a + half;
          const tr = re[b] * wr - im[b] * wi;
          const ti = re[b] * wi + im[b] * wr;
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] += tr;
          im[a] += ti;
        }
      }
    }
  }
}

const plans = new Map<number, Fft>();

export function fftPlan(size: number): Fft {
  let plan = plans.get(size);
  if (!plan) plans.set(size, (plan = new Fft(size)));
  return plan;
}

// Periodic rather than symmetric: frames overlapped by half sum to a constant.
export function hann(length: number): Float64Array {
  const window = new Float64Array(length);
  for (let n = 0; n < length; n++) window[n] = 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / length);
  return window;
}

const scratch = new Map<number, { re: Float64Array; im: Float64Array }>();

// The frame of every channel from index `start` (zero outside a channel),
// multiplied by `window` (zero past its length, up to the transform's size
// N = power.length·2 − 2). Adds Σ|C[k]|² over the channels, times `scale`
// (`edgeScale` for DC and Nyquist), to power[k]. Two channels share one
// complex transform, the first as the real part and the second as the
// imaginary: |L[k]|² + |R[k]|² = (|X[k]|² + |X[N−k]|²) / 2.
export function addChannelPower(
  channels: Float32Array[],
  start: number,
  window: Float64Array,
  power: Float64Array,
  scale: number,
  edgeScale = scale,
): void {
  const n = (power.length - 1) * 2;
  const plan = fftPlan(n);
  let buffers = scratch.get(n);
  if (!buffers) scratch.set(n, (buffers = { re: new Float64Array(n), im: new Float64Array(n) }));
  const { re, im } = buffers;
  const length = Math.min(n, window.length);
  for (let pair = 0; pair < channels.length; pair += 2) {
    const left = channels[pair];
    const right = pair + 1 < channels.length ? channels[pair + 1] : null;
    for (let i = 0; i < n; i++) {
      const index = start + i;
      const w = i < length ? window[i] : 0;
      re[i] = index >= 0 && index < left.length ? left[index] * w : 0;
      im[i] = right && index >= 0 && index < right.length ? right[index] * w : 0;
    }
    plan.transform(re, im);
    for (let k = 0; k <= n / 2; k++) {
      const mirror = (n - k) % n;
      const both = (re[k] * re[k] + im[k] * im[k] + re[mirror] * re[mirror] + im[mirror] * im[mirror]) / 2;
      power[k] += both * (k === 0 || k === n / 2 ? edgeScale : scale);
    }
  }
}
