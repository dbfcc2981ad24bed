// ABX trials end to end: a run answered by keys and concluded into the
// record, a page that shows nothing of which lane X is, X played sample-locked
// like any lane, and a server that counts the answers itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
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
    assert.equal(record.ext['quellmark.abx'].runs.length, 1);
    const abx = record.ext['quellmark.abx'].runs[0];
    assert.deepEqual([abx.target, abx.stopped_early, abx.feedback, abx.discarded], [8, false, false, false]);
    assert.deepEqual(abx.trials.map((trial) => [trial.x, trial.answer]), xs.map((x, i) => [x, answers[i]]));
    for (const trial of abx.trials) assert.ok(Number.isInteger(trial.ms) && trial.ms >= 0, JSON.stringify(trial));
    assert.equal(abx.correct, correct);
    assert.equal(abx.total, 8);
    assert.ok(Math.abs(abx.p_value - binomialTail(correct, 8)) <= 1e-12, `${abx.p_value}`);
    assert.match(
      await text(page, 'abx-summary'),
      new RegExp(`^ABX run 1, the first to reach its target without feedback: ${correct} / 8 correct, p = `),
    );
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
          // The lanes' integrated loudness comes with the finished pictures.
          await page.locator('[data-testid="engine-state"][data-pictures="done"]').waitFor({ state: 'attached', timeout: LONG });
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
        // A switch is named 30 ms ahead and fades for 10 ms.
        const fade = 2048;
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
      Object.assign(body.ext['quellmark.abx'].runs[0], { correct: 4, total: 4, p_value: 0.0625 });
      await route.continue({ postData: JSON.stringify(body) });
    });
    const record = await concludeWithoutPreference(page);
    const abx = record.ext['quellmark.abx'].runs[0];
    assert.equal(abx.trials.length, 4);
    assert.deepEqual([abx.correct, abx.total, abx.p_value], [0, 4, 1]);
  } finally {
    await context.close();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});

// B is A inverted and 37 frames late. Without compensation the energy just
// after an A → X switch told X = A from X = B; a run plays compensated, so
// over 32 trials the two draws give the same energy, within ±0.2 dB of A.
test('an ABX run on an offset, inverted pair plays compensated: the switch into X carries no cue', async (t) => {
  const sampleRate = 48000;
  const a = writeWav(join(suite.dir, 'energy-a.wav'), { seconds: 3, sampleRate, seed: 97 });
  const b = join(suite.dir, 'energy-b.wav');
  {
    const bytes = readFileSync(a);
    const out = Buffer.from(bytes);
    const audio = 44;
    out.fill(0, audio);
    const delay = 37 * 4;
    for (let i = audio; i + 1 + delay < bytes.length; i += 2) out.writeInt16LE(Math.min(32767, -bytes.readInt16LE(i)), i + delay);
    writeFileSync(b, out);
  }
  const server = await startWorkbench([a, b]);
  const quantum = 128;
  const trials = 32;
  // Draws: X = A on even words; sixteen of each, in an irregular order.
  const words = Array.from({ length: trials }, (_, i) => [0, 1, 1, 0, 1, 0, 0, 1][i % 8] ^ (i >> 3 & 1));
  const { context, page, errors } = await openPatched(suite.browser, server.url, {
    offline: { sampleRate, frames: quantum * (40 + 24 * trials + 40) },
    randomWords: words,
  });
  try {
    await openPanel(page, trials);
    assert.equal(await text(page, 'abx-progress'), 'Trial 1 of 32, compensated for the run');
    assert.equal(await page.getByTestId('alignment-compensate').count(), 0, 'locked on for the run');
    await page.keyboard.press(' ');
    const switchAt = (i) => quantum * (40 + 24 * i);
    const steps = [];
    for (let i = 0; i < trials; i++) {
      steps.push({ at: switchAt(i) / sampleRate, action: () => page.keyboard.press('c') });
      steps.push({
        at: (switchAt(i) + 12 * quantum) / sampleRate,
        action: async () => {
          await page.keyboard.press('a');
          await page.keyboard.press('1');
        },
      });
    }
    const output = await render(page, steps);
    const lane = fileSamples(a);
    const shift = laneOffset(output[0], lane[0], 1000);
    assert.notEqual(shift, null, 'A plays before the first switch');
    // The switch lands two quanta after the key; 12 ms from there.
    const window = Math.round(0.012 * sampleRate);
    const levels = { A: [], B: [] };
    for (let i = 0; i < trials; i++) {
      const from = switchAt(i) + 2 * quantum;
      let heard = 0;
      let reference = 0;
      for (let c = 0; c < 2; c++) {
        for (let j = from; j < from + window; j++) {
          heard += output[c][j] ** 2;
          reference += (lane[c][j + shift] ?? 0) ** 2;
        }
      }
      levels[words[i] % 2 === 0 ? 'A' : 'B'].push(10 * Math.log10(heard / reference));
    }
    const range = (values) => [Math.min(...values), Math.max(...values)];
    const [lowA, highA] = range(levels.A);
    const [lowB, highB] = range(levels.B);
    t.diagnostic(`X = A: ${lowA.toFixed(3)} to ${highA.toFixed(3)} dB (${levels.A.length}); X = B: ${lowB.toFixed(3)} to ${highB.toFixed(3)} dB (${levels.B.length})`);
    assert.equal(levels.A.length, 16);
    assert.equal(levels.B.length, 16);
    assert.ok(lowA <= highB && lowB <= highA, 'the two ranges overlap');
    for (const level of [...levels.A, ...levels.B]) assert.ok(Math.abs(level) <= 0.2, `${level} dB`);
    assert.equal(await text(page, 'abx-score').catch(() => ''), '16 / 32 correct');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

// Three runs: one discarded, one ended early, one going when the tab is
// reloaded; all three reach the record, the last ended and stopped early.
test('runs survive a reload; the record keeps every run in order', async () => {
  const work = tempDir('qm-abx-');
  const a = writeWav(join(suite.dir, 'reload-abx-a.wav'), { seconds: 2, seed: 101 });
  const b = writeWav(join(suite.dir, 'reload-abx-b.wav'), { seconds: 2, seed: 102 });
  const server = await startWorkbench([a, b], { cwd: work });
  const { context, page, errors } = await openPatched(suite.browser, server.url, { randomWords: [0] });
  try {
    await openPanel(page, 2);
    await page.keyboard.press('1');
    await page.keyboard.press('1');
    assert.match(await text(page, 'abx-p'), /^p = 0\.25/);
    await page.getByTestId('abx-discard').click();
    await page.getByTestId('abx-start').click();
    await page.getByTestId('abx-target').fill('16');
    await page.getByTestId('abx-target').press('Enter');
    await page.keyboard.press('1');
    await page.getByTestId('abx-end').click();
    assert.equal(await text(page, 'abx-exploratory'), 'exploratory');
    assert.equal(await page.getByTestId('abx-p').count(), 0, 'a run ended early claims no significance');
    await page.getByTestId('abx-start').click();
    await page.keyboard.press('1');
    await page.keyboard.press('1');

    await page.reload();
    await page.getByTestId('workbench').waitFor({ timeout: LONG });
    assert.equal(await text(page, 'restored'), 'Restored 0 observations and 3 ABX runs from this tab');
    await page.getByTestId('abx-toggle').click();
    assert.equal(await text(page, 'abx-run-1'), 'Run 1: 2 / 2 correct, p = 0.2500 (discarded)');
    assert.equal(await text(page, 'abx-run-3'), 'Run 3: 2 / 2 correct, exploratory (stopped at 2 of 16)');
    await page.getByTestId('abx-close').click();

    const record = await concludeWithoutPreference(page);
    const runs = record.ext['quellmark.abx'].runs;
    assert.deepEqual(
      runs.map((run) => [run.target, run.stopped_early, run.feedback, run.discarded, run.correct, run.total]),
      [[2, false, false, true, 2, 2], [16, true, false, false, 1, 1], [16, true, false, false, 2, 2]],
    );
    assert.equal(runs[0].p_value, 0.25);
    assert.match(await text(page, 'abx-summary'), /^ABX run 1, the first to reach its target without feedback: 2 \/ 2 correct, p = 0\.25/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
