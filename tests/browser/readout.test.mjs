// The position readout: time or samples at the session rate, switched by a
// click, and a typed time or sample number that seeks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, openWorkbench, startWorkbench, textOf, writeWav } from './support.mjs';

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
