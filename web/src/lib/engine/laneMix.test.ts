import { describe, expect, it } from "vitest";
import { FakeAudioContext } from "../../../test/fakeAudioContext";
import { downmixMatrix } from "../dsp/downmix";

// One quantum is 128 frames; at 12,800 Hz it lasts exactly 10 ms, the fade.
const RATE = 12800;
const FADE = 128;
const CHANNELS = 6;
const FRAMES = 2000;

function noise(length: number, seed: number): Int16Array {
  const out = new Int16Array(length);
  let state = seed;
  for (let i = 0; i < length; i++) {
    state = (state * 1103515245 + 12345) % 2147483648;
    out[i] = Math.floor((state / 2147483648) * 65536) - 32768;
  }
  return out;
}

const samples = noise(FRAMES * CHANNELS, 5);
const without = downmixMatrix(CHANNELS);
const withLfe = downmixMatrix(CHANNELS, undefined, "with LFE");
// A frame of the lane through a downmix, as the mixer forms it.
const heard = (mix: number[][], o: number, i: number) =>
  Math.fround(mix[o].reduce((sum, weight, c) => sum + samples[i * CHANNELS + c] * weight, 0) / 32768);

describe("a downmix changed by a mix command", () => {
  it.each([
    // Sent after five quanta: the sixth fades from one downmix to the other.
    { name: "while playing crossfades over the next 10 ms", playFirst: true, fadeFrom: 640 },
    // Sent before play: the lane is heard with the new downmix from its first frame.
    { name: "while stopped holds at once", playFirst: false, fadeFrom: 0 },
  ])("$name", ({ playFirst, fadeFrom }) => {
    const ctx = new FakeAudioContext(RATE, 2);
    ctx.feed([{ lane: 0, samples, channels: CHANNELS, bits: 16, mix: without }], 500, FADE);
    ctx.send({ type: "voice", terms: [{ lane: 0, gain: 1 }], at: 0, shape: "power" });
    ctx.send({ type: "end", frames: FRAMES });
    const change = () => ctx.send({ type: "mix", lane: 0, mix: withLfe });
    if (!playFirst) change();
    ctx.send({ type: "play", seq: 1, from: 0 });
    if (playFirst) {
      ctx.runTo(fadeFrom / RATE);
      change();
    }
    ctx.runTo(FRAMES / RATE);
    const fadeTo = playFirst ? fadeFrom + FADE : 0;
    for (let o = 0; o < 2; o++) {
      const output = ctx.output[o];
      for (let i = 0; i < fadeFrom; i++) expect(output[i]).toBe(heard(without, o, i));
      for (let i = fadeFrom; i < fadeTo; i++) {
        const x = (i - fadeFrom) / FADE;
        expect(output[i]).toBeCloseTo((1 - x) * heard(without, o, i) + x * heard(withLfe, o, i), 6);
      }
      for (let i = fadeTo; i < FRAMES; i++) expect(output[i]).toBe(heard(withLfe, o, i));
    }
  });
});
