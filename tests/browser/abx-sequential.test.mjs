// A sequential ABX design end to end: declared before the first trial with
// its power and boundaries from the server, stopped by its upper boundary
// after nine right answers, recorded with its decision, interval, d′ and
// what the listener did, and checked by `verify`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { readFileSync, rmSync } from 'node:fs';
import { LONG, binaryPath, browserSuite, startWorkbench, tempDir, textOf, writeWav } from './support.mjs';
import { openPatched } from './harness.mjs';

const suite = browserSuite();
const text = textOf;

test('a sequential run stops on its boundary; the record carries every figure and verify agrees', async () => {
  const work = tempDir('qm-abx-seq-');
  const a = writeWav(join(suite.dir, 'seq-a.wav'), { seconds: 4, seed: 61 });
  const b = writeWav(join(suite.dir, 'seq-b.wav'), { seconds: 4, seed: 62 });
  const server = await startWorkbench([a, b], { cwd: work });
  // Even words draw X = A: every "X is A" is right.
  const { context, page, errors } = await openPatched(suite.browser, server.url, { randomWords: [0] });
  try {
    await page.getByTestId('abx-toggle').click();
    await page.getByTestId('abx-panel').waitFor({ timeout: LONG });
    assert.match(await text(page, 'abx-power'), /^16 trials find a listener who is right 70 % of the time with probability 0\.45\.$/);
    await page.getByTestId('abx-design-kind').selectOption('sequential');
    assert.equal(
      await text(page, 'abx-power'),
      'At most 32 trials (15.8 on average for a guesser) find a listener who is right 70 % of the time with probability 0.66.',
    );
    assert.match(await text(page, 'abx-boundaries'), /^ Stops as significant at 9 of 9, 10 of 10, 10 of 11, 11 of 12, …; as not significant at 0 of 4, 1 of 5, /);
    assert.equal(await text(page, 'abx-progress'), 'Trial 1 of 32');

    // A loop over the first second, playing; each trial plays X, then A, then X.
    await page.keyboard.press('[');
    for (let i = 0; i < 10; ++i) await page.keyboard.press('=');
    await page.keyboard.press(']');
    await page.keyboard.press('r');
    await page.keyboard.press(' ');
    for (let i = 0; i < 9; ++i) {
      assert.equal(await page.getByTestId('abx-decision').count(), 0, 'nothing is decided during the run');
      await page.keyboard.press('c');
      await page.keyboard.press('a');
      await page.keyboard.press('c');
      await page.keyboard.press('1');
    }
    assert.equal(await text(page, 'abx-score'), '9 / 9 correct');
    assert.equal(await text(page, 'abx-p'), 'p = 0.001953 (significant at 5 %)');
    assert.equal(await text(page, 'abx-decision'), 'significant at α = 0.05, p = 0.001953');
    assert.equal(await text(page, 'abx-ci'), '95 % CI 66.4 % – 100.0 % correct (Clopper–Pearson)');
    assert.equal(await text(page, 'abx-dprime'), 'd′ 3.34 (95 % CI 1.34 – ∞, abx-independent-observation)');
    assert.equal(await page.getByTestId('abx-exploratory').count(), 0);
    await page.getByTestId('abx-close').click();

    await page.getByTestId('open-verdict').click();
    await page.getByTestId('prefer-none').click();
    await page.getByTestId('save-verdict').click();
    await page.getByTestId('verdict-modal').waitFor({ state: 'detached', timeout: LONG });
    await page.getByTestId('conclude').click();
    const shown = await page.getByTestId('conclude-path').textContent({ timeout: LONG });
    const path = shown.match(/^Record written to (\/.*\.json)$/)[1];
    const [run] = JSON.parse(readFileSync(path, 'utf8')).ext['quellmark.abx'].runs;
    assert.deepEqual(run.design, { kind: 'sequential', max_trials: 32, alpha: 0.05, p1: 0.7, method: 'truncated-sprt' });
    assert.deepEqual(run.design_changes, []);
    assert.deepEqual([run.target, run.total, run.correct, run.stopped_early, run.decision, run.p], [32, 9, 9, true, 'significant', 2 ** -9]);
    assert.equal(run.boundaries.upper[8], 9);
    assert.equal(run.d_prime_model, 'abx-independent-observation');
    assert.equal(run.d_prime_ci95[1], null);
    assert.deepEqual(run.power.map((entry) => entry.p1), [0.6, 0.7, 0.8]);
    // The first trial starts on A, the others on X, where the last answer left it.
    for (const [index, trial] of run.trials.entries()) {
      assert.equal(trial.switches, index === 0 ? 3 : 2, JSON.stringify(trial));
      assert.deepEqual(Object.keys(trial.listened_ms).sort(), ['A', 'B', 'X']);
      assert.ok(trial.loop && trial.loop.start_ms < trial.loop.end_ms, JSON.stringify(trial));
    }
    assert.match(await text(page, 'abx-summary'), /^ABX run 1, .*: 9 \/ 9 correct, p = 0\.001953/);

    const verify = spawnSync(binaryPath(), ['verify', path], { encoding: 'utf8', env: { ...process.env, NO_COLOR: '1' } });
    assert.equal(verify.status, 0, verify.stdout + verify.stderr);
    assert.match(verify.stdout, /^abx run 1 {2}9 \/ 9, p = 0\.001953 {2}agrees$/m);
    assert.deepEqual(await server.exit, { code: 0, signal: null });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
