// Every channel of a surround lane is heard: on a stereo device a 5.1 lane
// plays through its downmix (L' = L + 0.7071·C + 0.7071·Ls, R' alike, LFE
// left out, scaled by 1 / 2.4142 so full scale stays full scale; the
// listener may ask for the LFE, which then joins both sides at 0.7071, all
// scaled by 1 / 3.1213), and on a device with six outputs each channel plays
// on its own, exactly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';
import { browserSuite, startWorkbench } from './support.mjs';
import { mismatches, openPatched, render } from './harness.mjs';

const suite = browserSuite();
const RATE = 48000;
const FRAMES = RATE / 2;

// A 16-bit WAV of six channels; `fill(c, i)` gives channel c's sample at
// frame i as an integer. Returns the channels as the engine plays them.
function sixChannelWav(path, fill) {
  const channels = 6;
  const data = Buffer.alloc(FRAMES * channels * 2);
  const played = Array.from({ length: channels }, () => new Float32Array(FRAMES));
  for (let i = 0; i < FRAMES; i++) {
    for (let c = 0; c < channels; c++) {
      const value = fill(c, i);
      data.writeInt16LE(value, 2 * (i * channels + c));
      played[c][i] = value / 32768;
    }
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * channels * 2, 28);
  header.writeUInt16LE(channels * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
  return played;
}

// A different tone per channel, so a swapped or dropped channel shows.
const tone = (c, i) => Math.round(8000 * Math.sin((2 * Math.PI * 110 * (c + 1) * i) / RATE));

test('a 5.1 lane with sound only in its centre is heard on a stereo device as its downmix', async () => {
  const a = join(suite.dir, 'centre-only.wav');
  const lane = sixChannelWav(a, (c, i) => (c === 2 ? tone(c, i) : 0));
  const b = join(suite.dir, 'centre-other.wav');
  sixChannelWav(b, tone);
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openPatched(suite.browser, server.url, { offline: { sampleRate: RATE, frames: FRAMES - RATE / 10 } });
  try {
    await page.keyboard.press(' ');
    const output = await render(page);
    assert.equal(output.length, 2);
    const centre = Math.SQRT1_2 / (1 + 2 * Math.SQRT1_2);
    for (let c = 0; c < 2; c++) {
      const heard = output[c].filter((v) => v !== 0).length;
      assert.ok(heard > output[c].length / 2, `channel ${c}: ${heard} of ${output[c].length} samples heard`);
      let worst = 0;
      for (let i = 0; i < output[c].length; i++) worst = Math.max(worst, Math.abs(output[c][i] - lane[2][i] * centre));
      // Single-precision rounding of a value below 0.1.
      assert.ok(worst <= 2 ** -27, `channel ${c}: off the centre's downmix by up to ${worst}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a 5.1 lane with sound only in its LFE is silent on a stereo device until the LFE is asked for', async () => {
  const a = join(suite.dir, 'lfe-only.wav');
  const lane = sixChannelWav(a, (c, i) => (c === 3 ? tone(c, i) : 0));
  const b = join(suite.dir, 'lfe-other.wav');
  sixChannelWav(b, tone);
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openPatched(suite.browser, server.url, { offline: { sampleRate: RATE, frames: FRAMES - RATE / 10 } });
  try {
    const note = page.getByTestId('lane-name-A-note');
    assert.equal(await note.textContent(), ' \u00b7 5.1 \u2192 stereo downmix');
    const control = page.getByTestId('downmix-lfe');
    assert.equal(await control.isChecked(), false);
    assert.equal(await page.getByRole('checkbox', { name: 'Include LFE in the downmix' }).count(), 1);
    await page.keyboard.press(' ');
    // Ticked while playing, a fifth of a second in; heard at its level once
    // the change and its 10 ms crossfade are behind.
    const TICK = 0.2;
    const output = await render(page, [{ at: TICK, action: () => control.check() }]);
    assert.equal(await note.textContent(), ' \u00b7 5.1 \u2192 stereo downmix with LFE');
    const lfe = Math.SQRT1_2 / (1 + 3 * Math.SQRT1_2);
    const heardFrom = Math.round((TICK + 0.05) * RATE);
    for (let c = 0; c < 2; c++) {
      const early = output[c].subarray(0, Math.round(TICK * RATE)).filter((v) => v !== 0).length;
      assert.equal(early, 0, `channel ${c}: ${early} samples heard before the LFE was asked for`);
      let worst = 0;
      for (let i = heardFrom; i < output[c].length; i++) worst = Math.max(worst, Math.abs(output[c][i] - lane[3][i] * lfe));
      // Single-precision rounding of a value below 0.1.
      assert.ok(worst <= 2 ** -27, `channel ${c}: off the LFE's downmix by up to ${worst}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a 5.1 lane plays each channel on its own output on a device with six', async () => {
  const a = join(suite.dir, 'six-a.wav');
  const lane = sixChannelWav(a, tone);
  const b = join(suite.dir, 'six-b.wav');
  sixChannelWav(b, (c, i) => tone(5 - c, i));
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openPatched(suite.browser, server.url, { offline: { sampleRate: RATE, frames: FRAMES - RATE / 10, channels: 6 } });
  try {
    await page.keyboard.press(' ');
    const output = await render(page);
    assert.equal(output.length, 6);
    for (let c = 0; c < 6; c++) {
      const wrong = mismatches(output[c], 0, output[c].length, (i) => lane[c][i]);
      assert.equal(wrong, 0, `channel ${c}: ${wrong} of ${output[c].length} samples differ`);
    }
    // Nothing is downmixed, so there is no LFE to ask for.
    assert.equal(await page.getByTestId('downmix-lfe').count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
