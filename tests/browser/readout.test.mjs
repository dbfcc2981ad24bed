// The position readout: time or samples at the session rate, switched by a
// click, and a typed time or sample number that seeks; the difference's
// depth and level read over the part where both lanes have audio, and its
// picture is drawn on a dB scale, on the stage too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync, writeFileSync } from 'node:fs';
import { LONG, browserSuite, openWorkbench, screenshot, startWorkbench, textOf, until, writeWav } from './support.mjs';
import { depthOf, openPatched } from './harness.mjs';

const suite = browserSuite();

test('the position reads as time or samples and a typed position seeks', async () => {
  const a = writeWav(join(suite.dir, 'pos-a.wav'), { seconds: 4, sampleRate: 48000, seed: 91 });
  const b = writeWav(join(suite.dir, 'pos-b.wav'), { seconds: 4, sampleRate: 48000, seed: 92 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  const seek = async (typed) => {
    await page.getByTestId('position-seek').fill(typed);
    await page.getByTestId('position-seek').press('Enter');
  };
  try {
    assert.equal(await textOf(page, 'transport-position'), '0:00.000 / 0:04.000');
    await page.getByTestId('transport-position').click();
    assert.equal(await textOf(page, 'transport-position'), '0 / 192000');
    await seek('96000');
    assert.equal(await textOf(page, 'transport-position'), '96000 / 192000');
    await seek('0:03.5');
    assert.equal(await textOf(page, 'transport-position'), '168000 / 192000');
    // Text that is no position changes nothing and is marked.
    await seek('soon');
    assert.equal(await page.getByTestId('position-seek').getAttribute('aria-invalid'), 'true');
    assert.equal(await textOf(page, 'transport-position'), '168000 / 192000');
    await page.getByTestId('transport-position').click();
    assert.equal(await textOf(page, 'transport-position'), '0:03.500 / 0:04.000');
    await seek('1.25');
    assert.equal(await textOf(page, 'transport-position'), '0:01.250 / 0:04.000');
    // After Enter the keyboard is the shortcuts' again: the right arrow steps.
    await page.getByTestId('position-seek').fill('0:01');
    await page.getByTestId('position-seek').press('Enter');
    await page.keyboard.press('ArrowRight');
    assert.notEqual(await textOf(page, 'transport-position'), '0:01.000 / 0:04.000');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

// A copy of a 16-bit WAV written by support.mjs without its first `frames` frames.
function trimmedWav(fromPath, toPath, frames) {
  const bytes = readFileSync(fromPath);
  const blockAlign = bytes.readUInt16LE(32);
  const out = Buffer.concat([bytes.subarray(0, 44), bytes.subarray(44 + frames * blockAlign)]);
  out.writeUInt32LE(out.length - 8, 4);
  out.writeUInt32LE(out.length - 44, 40);
  writeFileSync(toPath, out);
  return toPath;
}

test('B = A without its first 500 samples, compensated: identical where both have audio', async () => {
  const sampleRate = 48000;
  const a = writeWav(join(suite.dir, 'trim-a.wav'), { seconds: 1, sampleRate, seed: 94 });
  const b = trimmedWav(a, join(suite.dir, 'trim-b.wav'), 500);
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openPatched(suite.browser, server.url, { offline: { sampleRate, frames: sampleRate } });
  try {
    assert.equal(await textOf(page, 'alignment-notice'), 'B is 500 samples (10.4 ms) earlier than A');
    await page.getByTestId('alignment-compensate').click();
    await page.keyboard.press('d');
    await until(async () => (await depthOf(page)) === 'identical (bit-exact)', 'the depth over the overlap');
    assert.equal(await textOf(page, 'diff-level'), 'silent');
    assert.equal(await textOf(page, 'diff-legend'), 'dB scale: edges 0 dBFS, centre line −120 dBFS');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a difference of one least significant bit (-90 dBFS) fills a quarter of the stage each side of its centre', async () => {
  const a = writeWav(join(suite.dir, 'lsb-a.wav'), { seconds: 1, sampleRate: 48000, seed: 95 });
  // B = A with one LSB added and taken away frame by frame: A − B is ±1 LSB, -90.3 dBFS.
  const bytes = readFileSync(a);
  for (let offset = 44, i = 0; offset < bytes.length; offset += 2, i++) {
    const sample = bytes.readInt16LE(offset) + (Math.floor(i / 2) % 2 === 0 ? 1 : -1);
    bytes.writeInt16LE(Math.max(-32768, Math.min(32767, sample)), offset);
  }
  const b = join(suite.dir, 'lsb-b.wav');
  writeFileSync(b, bytes);
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    await page.keyboard.press('d');
    await page.locator('[data-testid="engine-state"][data-pictures="done"]').waitFor({ state: 'attached', timeout: LONG });
    assert.equal(await textOf(page, 'live-lane'), 'Live: Δ');
    assert.equal(await page.getByTestId('stage-diff-legend').getAttribute('aria-label'), 'dB scale: edges 0 dBFS, centre line −120 dBFS');
    // The painted rows of the stage picture: on the dB scale ±1 LSB reaches
    // (120 − 90.3) / 120 of the half height from the centre; drawn linearly
    // it would be one row.
    const span = await page.evaluate(() => {
      const canvas = document.querySelector('[data-testid="stage-waveform"] canvas');
      const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const column = Math.floor(width / 2);
      const painted = [];
      for (let y = 0; y < height; y++) if (data[(y * width + column) * 4 + 3] > 0) painted.push(y);
      return { top: painted[0], bottom: painted[painted.length - 1], height };
    });
    const reach = (120 - 90.31) / 120;
    assert.ok(Math.abs((span.bottom - span.top + 1) / span.height - reach) <= 0.05, JSON.stringify(span));
    await screenshot(page, 'difference-decibels.png');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
