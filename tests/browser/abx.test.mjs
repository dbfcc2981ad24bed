// ABX trials end to end: a run answered by keys and concluded into the
// record, a page that shows nothing of which lane X is, X played sample-locked
// like any lane, and a server that counts the answers itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { rmSync } from 'node:fs';
import { LONG, browserSuite, screenshot, startWorkbench, tempDir, textOf, writeWav } from './support.mjs';
import {
  binomialTail, concludeWithoutPreference, fileSamples, laneOffset, mismatches, openPatched, render,
} from './harness.mjs';

const suite = browserSuite();

const text = textOf;

async function openPanel(page, target) {
  await page.getByTestId('abx-toggle').click();
  await page.getByTestId('abx-panel').waitFor({ timeout: LONG });
  if (target !== undefined) {
    await page.getByTestId('abx-target').fill(String(target));
    await page.getByTestId('abx-target').press('Enter');
  }
}

test('eight trials answered by keys, concluded: the server counts them', async () => {
  const work = tempDir('qm-abx-');
  const a = writeWav(join(suite.dir, 'abx-a.wav'), { seconds: 2, seed: 51 });
  const b = writeWav(join(suite.dir, 'abx-b.wav'), { seconds: 2, seed: 52 });
  const server = await startWorkbench([a, b], { cwd: work });
  // One 32-bit word per draw; even words make X = A.
  const words = [0, 1, 1, 0, 1, 0, 0, 1];
  const xs = words.map((word) => (word % 2 === 0 ? 'A' : 'B'));
  const keys = ['1', '2', '1', '1', '2', '2', '1', '1'];
  const answers = keys.map((key) => (key === '1' ? 'A' : 'B'));
  const { context, page, errors } = await openPatched(suite.browser, server.url, { randomWords: words });
  try {
    await openPanel(page, 8);
    assert.equal(await text(page, 'abx-progress'), 'Trial 1 of 8');
    assert.equal(await page.getByTestId('abx-feedback').isChecked(), false);
    for (const [index, key] of keys.entries()) {
      await page.keyboard.press(index % 2 === 0 ? 'c' : 'C');
      assert.equal(await text(page, 'live-lane'), 'Live: X');
      await page.keyboard.press(index % 3 === 0 ? 'A' : 'b');
      await page.keyboard.press('c');
      // Without "Show each answer" no score shows until the run ends.
      assert.equal(await page.getByTestId('abx-score').count(), 0);
      await page.keyboard.press(key);
    }
    const correct = xs.filter((x, i) => x === answers[i]).length;
    assert.equal(await text(page, 'abx-score'), `${correct} / 8 correct`);
    const shownP = Number((await text(page, 'abx-p')).match(/^p = (\S+)/)[1]);
    assert.equal(shownP, Number(binomialTail(correct, 8).toPrecision(4)));
    assert.equal(await page.getByTestId('abx-trials').locator('tbody tr').count(), 8);
    assert.match(await text(page, 'abx-trial-3'), /^3BAno\d+\.\d s$/);
    await screenshot(page, 'abx-ended.png');

    const record = await concludeWithoutPreference(page);
    const abx = record.ext['quellmark.abx'];
    assert.deepEqual(abx.trials.map((trial) => [trial.x, trial.answer]), xs.map((x, i) => [x, answers[i]]));
    for (const trial of abx.trials) assert.ok(Number.isInteger(trial.ms) && trial.ms >= 0, JSON.stringify(trial));
    assert.equal(abx.correct, correct);
    assert.equal(abx.total, 8);
    assert.ok(Math.abs(abx.p_value - binomialTail(correct, 8)) <= 1e-12, `${abx.p_value}`);
    assert.match(await text(page, 'abx-summary'), new RegExp(`^ABX: ${correct} / 8 correct, p = `));
    assert.deepEqual(await server.exit, { code: 0, signal: null });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});

// Everything the page shows, as markup, and the stage canvas's pixels.
async function pageState(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('[data-testid="stage-waveform"] canvas');
    return {
      markup: document.querySelector('[data-testid="workbench"]').outerHTML,
      stagePixels: canvas.toDataURL(),
      stageBlank: canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.every((v) => v === 0),
    };
  });
}

for (const blind of [false, true]) {
  test(`nothing in the page tells X = A from X = B (${blind ? 'blind' : 'open'} session)`, async () => {
    const a = writeWav(join(suite.dir, 'dom-a.wav'), { seconds: 2, seed: 61 });
    const b = writeWav(join(suite.dir, 'dom-b.wav'), { seconds: 2, kind: 'sine', freq: 220 });
    const server = await startWorkbench(blind ? ['--blind', a, b] : [a, b]);
    const states = [];
    try {
      for (const word of [0, 1]) {
        const { context, page, errors } = await openPatched(suite.browser, server.url, { randomWords: [word] });
        try {
          await openPanel(page);
          await page.keyboard.press('c');
          assert.equal(await text(page, 'live-lane'), 'Live: X');
          const first = await pageState(page);
          assert.ok(first.stageBlank, 'no picture for X');
          // One answered trial later, with X drawn again and live again.
          await page.keyboard.press('1');
          await page.keyboard.press('c');
          states.push([first, await pageState(page)]);
          assert.deepEqual(errors, []);
        } finally {
          await context.close();
        }
      }
      assert.deepEqual(states[0], states[1]);
    } finally {
      await server.stop();
    }
  });
}

test('X is sample-locked: A → X → B keeps the playhead', async () => {
  const sampleRate = 48000;
  const a = writeWav(join(suite.dir, 'lock-a.wav'), { seconds: 2, sampleRate, seed: 71 });
  const b = writeWav(join(suite.dir, 'lock-b.wav'), { seconds: 2, sampleRate, seed: 72 });
  const server = await startWorkbench([a, b]);
  try {
    for (const [word, x] of [[0, 'A'], [1, 'B']]) {
      const { context, page, errors } = await openPatched(suite.browser, server.url, {
        offline: { sampleRate, frames: sampleRate * 1.5 },
        randomWords: [word],
      });
      try {
        const lanes = { A: fileSamples(a), B: fileSamples(b) };
        await openPanel(page);
        await page.keyboard.press(' ');
        const output = await render(page, [
          { at: 0.5, action: () => page.keyboard.press('c') },
          { at: 1.0, action: () => page.keyboard.press('b') },
        ]);
        // Where A's frame 0 sits in the output, found once before any switch
        // and then required of X and B too: no lane restarted or moved.
        const shift = laneOffset(output[0], lanes.A[0], 12000);
        assert.notEqual(shift, null, 'A plays before the first switch');
        const fade = 1024;
        const segments = [
          ['A', 6000, 23800],
          [x, 24064 + fade, 47800],
          ['B', 48000 + fade, 72000],
        ];
        for (const [lane, from, to] of segments) {
          for (const channel of [0, 1]) {
            const samples = lanes[lane][channel];
            const wrong = mismatches(output[channel], from, to, (i) => samples[i + shift] ?? 0);
            assert.equal(wrong, 0, `X = ${x}: ${lane} on channel ${channel}, frames ${from}..${to}`);
          }
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  } finally {
    await server.stop();
  }
});

test('a forged count in the body is replaced by the server\'s own', async () => {
  const work = tempDir('qm-abx-');
  const a = writeWav(join(suite.dir, 'forge-a.wav'), { seconds: 1, seed: 81 });
  const b = writeWav(join(suite.dir, 'forge-b.wav'), { seconds: 1, seed: 82 });
  const server = await startWorkbench([a, b], { cwd: work });
  const { context, page } = await openPatched(suite.browser, server.url, { randomWords: [1] });
  try {
    await openPanel(page, 4);
    for (let i = 0; i < 4; i++) await page.keyboard.press('1');
    assert.equal(await text(page, 'abx-score'), '0 / 4 correct');
    await page.route('**/record', async (route) => {
      const body = JSON.parse(route.request().postData());
      Object.assign(body.ext['quellmark.abx'], { correct: 4, total: 4, p_value: 0.0625 });
      await route.continue({ postData: JSON.stringify(body) });
    });
    const record = await concludeWithoutPreference(page);
    const abx = record.ext['quellmark.abx'];
    assert.equal(abx.trials.length, 4);
    assert.deepEqual([abx.correct, abx.total, abx.p_value], [0, 4, 1]);
  } finally {
    await context.close();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
