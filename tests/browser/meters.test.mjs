// The output meters, fed by the audio thread: a full-scale 997 Hz sine reads
// 0 dBFS sample peak, about 0 LUFS momentary on both channels, and lights
// the clip indicator, which stays lit until it is clicked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, openWorkbench, startWorkbench, textOf, until, writeWav } from './support.mjs';

const suite = browserSuite();
const number = (text) => Number(text.replace('\u2212', '-').match(/-?\d+\.\d/)?.[0]);

test('meters read a full-scale sine as played and latch the clip light', async () => {
  const a = writeWav(join(suite.dir, 'm-a.wav'), { seconds: 8, channels: 1, kind: 'sine', freq: 997, amplitude: 1 });
  const b = writeWav(join(suite.dir, 'm-b.wav'), { seconds: 8, channels: 1, kind: 'sine', freq: 997, amplitude: 0.1 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    assert.match(await textOf(page, 'meter-output'), /^Output 48 kHz, device \d+(\.\d+)? kHz$/);
    assert.equal(await page.getByTestId('meter-clip').getAttribute('data-clipped'), 'false');
    await page.getByTestId('play-toggle').click();
    await until(async () => (await page.getByTestId('meter-clip').getAttribute('data-clipped')) === 'true', 'the clip light');
    // The 400 ms window fills with the sine within a few readings.
    await until(async () => Math.abs(number(await textOf(page, 'meter-momentary'))) <= 0.3, 'a momentary reading of about 0 LUFS');
    const peak = number(await textOf(page, 'meter-peak'));
    assert.ok(Math.abs(peak) <= 0.1, `peak ${peak}`);
    // B at -20 dBFS: the readings follow the lane heard; the clip stays lit.
    await page.keyboard.press('x');
    await until(async () => Math.abs(number(await textOf(page, 'meter-peak')) + 20) <= 0.1, 'B\'s peak');
    assert.equal(await page.getByTestId('meter-clip').getAttribute('data-clipped'), 'true');
    await page.getByTestId('meter-clip').click();
    assert.equal(await page.getByTestId('meter-clip').getAttribute('data-clipped'), 'false');
    await page.keyboard.press(' ');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
