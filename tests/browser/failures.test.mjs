// Failures the page explains: the program stopping under a playing page, lanes
// whose rates differ, and no stray request for an icon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { LONG, browserSuite, openWorkbench, textOf, startWorkbench, until, writeWav } from './support.mjs';

const suite = browserSuite();

test('a stopped program is named in a banner while playback goes on; no icon is fetched', async () => {
  const a = writeWav(join(suite.dir, 'lost-a.wav'), { seconds: 30, seed: 71 });
  const b = writeWav(join(suite.dir, 'lost-b.wav'), { seconds: 30, seed: 72 });
  const server = await startWorkbench([a, b]);
  const port = new URL(server.url).port;
  const { context, page, errors } = await openWorkbench(suite.browser, server.url, {
    prepare: async (ctx) => {
      ctx.on('request', (request) => {
        if (new URL(request.url()).pathname === '/favicon.ico') iconRequests.push(request.url());
      });
    },
  });
  const iconRequests = [];
  try {
    await page.getByTestId('engine-state').and(page.locator('[data-pictures="done"]')).waitFor({ state: 'attached', timeout: LONG });
    await page.getByTestId('play-toggle').click();
    await until(async () => !(await textOf(page, 'transport-position')).startsWith('0:00.000'), 'the position to advance');
    assert.equal(await page.getByTestId('server-lost').count(), 0);

    await server.stop();
    const banner = page.getByTestId('server-lost');
    await banner.waitFor({ timeout: LONG });
    assert.equal(
      await banner.textContent(),
      `quellmark-compare has stopped. Your notes are kept in this tab; start it again with \`--port ${port}\` and reload to continue.`,
    );
    assert.equal(await banner.getAttribute('role'), 'alert');
    // The held pages keep playing: the position still moves.
    assert.equal(await textOf(page, 'play-toggle'), 'Stop');
    const then = await textOf(page, 'transport-position');
    await until(async () => (await textOf(page, 'transport-position')) !== then, 'the position to move on');
    assert.deepEqual(iconRequests, []);
    assert.match(await page.locator('link[rel="icon"]').getAttribute('href'), /^data:image\/svg\+xml,/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('lanes of different rates say why they are not aligned', async () => {
  const a = writeWav(join(suite.dir, 'rate-a.wav'), { seconds: 2, sampleRate: 44100, seed: 73 });
  const b = writeWav(join(suite.dir, 'rate-b.wav'), { seconds: 2, sampleRate: 48000, seed: 74 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    const notices = await page.getByTestId('rate-notice').allTextContents();
    assert.ok(
      notices.includes('A is 44.1 kHz and B is 48 kHz: lanes of different rates are not aligned or compensated, and Δ compares them after resampling to 44.1 kHz.'),
      JSON.stringify(notices),
    );
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
