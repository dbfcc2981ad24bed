// Integer and float PCM out of a RIFF/WAVE file, as the program would serve
// it in pages: the samples as stored, interleaved, and the scale that turns
// them into floats. Only for files handed to the page directly (the
// lane-alignment self-check's fixtures); lanes come from the program.
//   readWav(bytes) -> WavSamples, or an error text

import type { SampleFormat } from "./pcmFormat";

export interface WavSamples {
  sampleRate: number;
  channels: number;
  bits: number;
  format: SampleFormat;
  frames: number;
  samples: Int16Array | Int32Array | Float32Array;
}

export function readWav(bytes: Uint8Array): WavSamples | string {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || text(0) !== "RIFF" || text(8) !== "WAVE") return "not a RIFF/WAVE file";
  let fmt: { tag: number; channels: number; rate: number; bits: number } | null = null;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = text(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === "fmt " && size >= 16) {
      let tag = view.getUint16(body, true);
      // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format GUID.
      if (tag === 0xfffe && size >= 40) tag = view.getUint16(body + 24, true);
      fmt = { tag, channels: view.getUint16(body + 2, true), rate: view.getUint32(body + 4, true), bits: view.getUint16(body + 14, true) };
    } else if (id === "data") {
      if (!fmt) return "data before the format chunk";
      const { tag, channels, rate, bits } = fmt;
      const width = bits / 8;
      if (channels < 1 || ![8, 16, 24, 32].includes(bits)) return `unsupported format (${bits} bits, ${channels} channels)`;
      const length = Math.min(size, bytes.length - body);
      const frames = Math.floor(length / (width * channels));
      const count = frames * channels;
      if (tag === 3 && bits === 32) {
        const samples = new Float32Array(count);
        for (let i = 0; i < count; i++) samples[i] = view.getFloat32(body + 4 * i, true);
        return { sampleRate: rate, channels, bits, format: "f32", frames, samples };
      }
      if (tag !== 1) return `unsupported format tag ${tag}`;
      const samples = bits <= 16 ? new Int16Array(count) : new Int32Array(count);
      for (let i = 0; i < count; i++) {
        const p = body + width * i;
        if (bits === 8) samples[i] = bytes[p] - 128;
        else if (bits === 16) samples[i] = view.getInt16(p, true);
        else if (bits === 24) samples[i] = (bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16)) << 8 >> 8;
        else samples[i] = view.getInt32(p, true);
      }
      return { sampleRate: rate, channels, bits, format: bits <= 16 ? "s16" : "s32", frames, samples };
    }
    at = body + size + (size & 1);
  }
  return "no data chunk";
}
