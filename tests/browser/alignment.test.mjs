// Alignment and the difference lane end to end: the notice for a delayed
// lane, compensation that cancels it to digital silence in the rendered Δ
// lane, a finite depth for a real difference, Δ switched sample-locked like
// any lane, and the record's account of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { rmSync } from 'node:fs';
import { LONG, browserSuite, repoRoot, screenshot, sessionFromPage, startWorkbench, tempDir, textOf, writeWav } from './support.mjs';
import {
  concludeWithoutPreference, fileSamples, delayedWav, depthOf, laneOffset, mismatches, openPatched, render,
} from './harness.mjs';

const suite = browserSuite();

const text = textOf;
const sampleRate = 48000;

function delayedPair(name) {
  const a = writeWav(join(suite.dir, `${name}-a.wav`), { seconds: 1.5, sampleRate, seed: 91 });
  const b = delayedWav(a, join(suite.dir, `${name}-b.wav`), 1000);
  return [a, b];
}

test('B = A delayed by 1,000 samples: the notice, and a silent Δ once compensated', async () => {
  const [a, b] = delayedPair('delay');
  const server = await startWorkbench([a, b]);
  try {
    for (const compensate of [true, false]) {
      const { context, page, errors } = await openPatched(suite.browser, server.url, {
        offline: { sampleRate, frames: sampleRate },
      });
      try {
        assert.equal(await text(page, 'alignment-notice'), 'B is 1,000 samples (20.8 ms) later than A');
        assert.equal(await page.getByTestId('alignment-compensate').isChecked(), false);
        if (compensate) {
          await page.getByTestId('alignment-compensate').click();
          assert.equal(await text(page, 'alignment-notice'), 'B is 1,000 samples (20.8 ms) later than A (compensated)');
        }
        await page.keyboard.press('D');
        assert.equal(await text(page, 'live-lane'), 'Live: Δ');
        assert.equal(await page.getByTestId('lane-diff').getAttribute('data-live'), 'true');
        const depth = await depthOf(page);
        if (compensate) assert.equal(depth, 'identical (bit-exact)');
        else assert.match(depth, /^[−+]\d+\.\d dB (below|above) A$/);
        await page.keyboard.press(' ');
        const output = await render(page);
        const nonZero = output.reduce((count, channel) => count + channel.filter((v) => v !== 0).length, 0);
        if (compensate) assert.equal(nonZero, 0, 'the compensated difference is digital silence');
        else assert.ok(nonZero > sampleRate / 2, `an uncompensated difference is heard (${nonZero} frames)`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  } finally {
    await server.stop();
  }
});

test('B = A inverted and 37 samples later: compensation flips it back', async () => {
  const a = writeWav(join(suite.dir, 'flip-a.wav'), { seconds: 1, sampleRate, seed: 93 });
  const b = delayedWav(a, join(suite.dir, 'flip-b.wav'), 37, { invert: true });
  const server = await startWorkbench([a, b]);
  // Decoded at the files' own rate: a context at another rate resamples, and
  // a lag that is no longer a whole number of frames only compensates to
  // within a fraction of a frame.
  const { context, page, errors } = await openPatched(suite.browser, server.url, {
    offline: { sampleRate, frames: sampleRate },
  });
  try {
    assert.equal(await text(page, 'alignment-notice'), 'B is 37 samples (0.8 ms) later than A, polarity inverted');
    await page.keyboard.press('d');
    assert.match(await depthOf(page), /^\+\d+\.\d dB above A$/);
    await page.getByTestId('alignment-compensate').click();
    assert.equal(await text(page, 'alignment-notice'), 'B is 37 samples (0.8 ms) later than A, polarity inverted (compensated)');
    // The browser scales positive and negative 16-bit samples by 1/32767 and
    // 1/32768, so a negated file comes back a hair off rather than bit-exact.
    const depth = await depthOf(page);
    const deep = depth === 'identical (bit-exact)' || Number(depth.match(/^−(\d+\.\d) dB below A$/)?.[1]) > 80;
    assert.ok(deep, depth);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('the bundled examples: a finite depth, and A → Δ → B keeps the playhead', async () => {
  const a = join(repoRoot, 'examples', 'clip-a.wav');
  const b = join(repoRoot, 'examples', 'clip-b.wav');
  const rate = 44100;
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openPatched(suite.browser, server.url, {
    offline: { sampleRate: rate, frames: rate * 1.5 },
  });
  try {
    const lanes = { A: fileSamples(a), B: fileSamples(b) };
    assert.equal(await page.getByTestId('alignment-notice').count(), 0);
    await page.keyboard.press('d');
    assert.match(await depthOf(page), /^−\d+\.\d dB below A$/);
    await screenshot(page, 'difference-lane.png');
    await page.keyboard.press('x');
    assert.equal(await text(page, 'live-lane'), 'Live: A', 'x leads from Δ back to A');
    await page.keyboard.press(' ');
    const output = await render(page, [
      { at: 0.5, action: () => page.keyboard.press('d') },
      { at: 1.0, action: () => page.getByTestId('lane-B').locator('b').click() },
    ]);
    assert.equal(await text(page, 'live-lane'), 'Live: B');
    // The clips' opening is quiet; the offset is found where both play.
    const shift = laneOffset(output[0], lanes.A[0], 15000);
    assert.notEqual(shift, null, 'A plays before the first switch');
    // A switch is named 30 ms ahead and fades for 10 ms.
    const fade = 2048;
    const difference = (channel) => (i) => {
      const j = i + shift;
      return Math.fround((lanes.A[channel][j] ?? 0) - (lanes.B[channel][j] ?? 0));
    };
    for (const channel of [0, 1]) {
      const wrongA = mismatches(output[channel], 6000, 22000, (i) => lanes.A[channel][i + shift] ?? 0);
      const wrongD = mismatches(output[channel], 22050 + fade, 44000, difference(channel));
      const wrongB = mismatches(output[channel], 44100 + fade, 66000, (i) => lanes.B[channel][i + shift] ?? 0);
      assert.deepEqual([wrongA, wrongD, wrongB], [0, 0, 0], `channel ${channel}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('Δ is hidden during an ABX run; the record tells the alignment as the session had it', async () => {
  const work = tempDir('qm-align-');
  const [a, b] = delayedPair('record');
  const server = await startWorkbench([a, b], { cwd: work });
  const { context, page, errors } = await openPatched(suite.browser, server.url);
  try {
    const session = (await sessionFromPage(page, server)).document;
    assert.equal(session.alignment.length, 1);
    assert.equal(await page.getByTestId('lane-diff').count(), 1);
    await page.getByTestId('abx-toggle').click();
    await page.getByTestId('abx-panel').waitFor({ timeout: LONG });
    assert.equal(await page.getByTestId('lane-diff').count(), 0);
    await page.keyboard.press('d');
    assert.notEqual(await text(page, 'live-lane'), 'Live: Δ');
    await page.getByTestId('abx-end').click();
    assert.equal(await page.getByTestId('lane-diff').count(), 1);

    await page.getByTestId('alignment-compensate').click();
    await page.getByTestId('lane-diff').click();
    assert.equal(await text(page, 'live-lane'), 'Live: Δ');
    const record = await concludeWithoutPreference(page);
    assert.deepEqual(record.ext['quellmark.alignment'], {
      pairs: session.alignment,
      compensated: true,
      difference_heard: true,
    });
    assert.equal(record.ext['quellmark.abx'], undefined, 'a run ended without answers is not kept');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
