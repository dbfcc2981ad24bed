// A blind session whose B is A delayed and inverted: the page plays both
// compensated and shows nothing, before the reveal, that differs between the
// two ways the files can be assigned to A and B.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { LONG, browserSuite, sessionFromPage, startWorkbench, tempDir, textOf, until, writeWav } from './support.mjs';
import { concludeWithoutPreference, openPatched } from './harness.mjs';

const suite = browserSuite();
const DELAY = 37;

// The same length as the original, so the blind checks accept the pair:
// DELAY frames of silence, then the original inverted, cut at its end.
function delayedInverted(fromPath, toPath) {
  const bytes = readFileSync(fromPath);
  const blockAlign = bytes.readUInt16LE(32);
  const audio = bytes.subarray(44);
  const out = Buffer.alloc(bytes.length);
  bytes.copy(out, 0, 0, 44);
  for (let i = 0; i + 1 < audio.length - DELAY * blockAlign; i += 2) {
    out.writeInt16LE(Math.min(32767, -audio.readInt16LE(i)), 44 + DELAY * blockAlign + i);
  }
  writeFileSync(toPath, out);
  return toPath;
}

// Every text, aria attribute and the title, in document order.
function visible(page) {
  return page.evaluate(() => {
    const aria = [];
    for (const element of document.querySelectorAll('*')) {
      for (const attribute of element.attributes) {
        if (attribute.name.startsWith('aria-') || attribute.name === 'role') aria.push(`${element.tagName}.${attribute.name}=${attribute.value}`);
      }
    }
    return { title: document.title, text: document.body.innerText, aria };
  });
}

test('blind with SRC, B = A delayed and inverted: the page is the same for either assignment', async () => {
  const work = tempDir('qm-blind-align-');
  const original = writeWav(join(suite.dir, 'blind-align-a.wav'), { seconds: 1.5, sampleRate: 48000, seed: 93 });
  const source = writeWav(join(suite.dir, 'blind-align-src.wav'), { seconds: 1.5, sampleRate: 48000, seed: 93 });
  const delayed = delayedInverted(original, join(suite.dir, 'blind-align-d37.wav'));
  const seen = new Map();
  try {
    // Each launch draws the assignment anew; 16 launches miss one of the two
    // with probability 2^-15.
    for (let launch = 0; launch < 16 && seen.size < 2; launch++) {
      const server = await startWorkbench(['--blind', '--source', source, original, delayed], { cwd: work });
      const { context, page, errors } = await openPatched(suite.browser, server.url);
      try {
        await page.locator('[data-testid="engine-state"][data-pictures="done"]').waitFor({ state: 'attached', timeout: LONG });
        const session = (await sessionFromPage(page, server)).document;
        assert.equal(session.alignment, undefined);
        assert.deepEqual(Object.keys(session.lane_shifts).sort(), ['A', 'B', 'SRC']);
        // The delayed lane skips DELAY frames, the others none.
        const { A, B } = session.lane_shifts;
        const assignment = B.skip_frames > 0 ? 'B is the delayed file' : 'A is the delayed file';
        assert.deepEqual([A.skip_frames + B.skip_frames, session.lane_shifts.SRC.skip_frames], [DELAY, 0]);
        assert.equal(A.sign * B.sign, -1);
        assert.equal(await textOf(page, 'alignment-notice'), 'Offsets and polarity are compensated; details at the reveal.');
        assert.equal(await page.getByTestId('alignment-compensate').count(), 0, 'compensation is locked on');
        // The device's rate is learnt after the pictures; both launches are
        // compared once it is.
        await until(async () => !(await page.locator('body').innerText()).includes('device unknown'), 'the device rate');
        const state = await visible(page);
        assert.doesNotMatch(state.text, /sample|later|earlier|inverted|polarity inverted|\bms\b.*than/i);
        if (!seen.has(assignment)) seen.set(assignment, state);

        if (seen.size === 2) {
          // After the reveal the pairs come back with the files' names.
          await concludeWithoutPreference(page);
          const after = await textOf(page, 'alignment-notice');
          assert.match(after, /blind-align-d37\.wav\) is 37 samples \(0\.8 ms\) later than [AB]|blind-align-d37\.wav\)[^]*later/);
          assert.match(after, /polarity inverted \(compensated\)/);
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await server.stop();
      }
    }
    assert.equal(seen.size, 2, 'both assignments occurred');
    const [first, second] = [...seen.values()];
    assert.deepEqual(first, second);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
