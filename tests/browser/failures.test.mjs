// Failures the page explains: the program stopping under a playing page (and
// its notes coming back in the next run), a lane whose playback copy vanishes
// mid-play, lanes whose rates differ, and no stray request for an icon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { LONG, browserSuite, openWorkbench, textOf, startWorkbench, until, writeWav } from './support.mjs';

const suite = browserSuite();

test('a stopped program is named in a banner while playback goes on, and the next run restores the notes; no icon is fetched', async () => {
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
  let again = null;
  try {
    await page.getByTestId('engine-state').and(page.locator('[data-pictures="done"]')).waitFor({ state: 'attached', timeout: LONG });
    await page.keyboard.press('Enter');
    await page.getByTestId('play-toggle').click();
    await until(async () => !(await textOf(page, 'transport-position')).startsWith('0:00.000'), 'the position to advance');
    assert.equal(await page.getByTestId('server-lost').count(), 0);

    await server.stop();
    const banner = page.getByTestId('server-lost');
    await banner.waitFor({ timeout: LONG });
    assert.equal(
      await banner.textContent(),
      `quellmark-compare has stopped. Start it again with \`--port ${port}\` and open the address it prints in this tab: your notes will be restored.`,
    );
    assert.equal(await banner.getAttribute('role'), 'alert');
    // The held pages keep playing: the position still moves.
    assert.equal(await textOf(page, 'play-toggle'), 'Stop');
    const then = await textOf(page, 'transport-position');
    await until(async () => (await textOf(page, 'transport-position')) !== then, 'the position to move on');
    assert.deepEqual(iconRequests, []);
    assert.match(await page.locator('link[rel="icon"]').getAttribute('href'), /^data:image\/svg\+xml,/);

    // What the banner says to do: the new run's address, opened in this tab.
    again = await startWorkbench(['--port', port, a, b]);
    assert.equal(new URL(again.url).port, port);
    await page.goto(again.url);
    await page.getByTestId('workbench').waitFor({ timeout: LONG });
    assert.equal(await textOf(page, 'restored'), 'Restored 1 observation from this tab');
    assert.equal(await page.getByTestId('server-lost').count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
    await again?.stop();
  }
});

test('a playback copy gone mid-play is asked for again, then its lane is named lost and playback stops', async () => {
  const a = writeWav(join(suite.dir, 'gone-a.wav'), { seconds: 40, seed: 75 });
  const b = writeWav(join(suite.dir, 'gone-b.wav'), { seconds: 40, seed: 76 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  // Every answer to a page of B's, by its address: the worker's fetches too.
  const bPages = new Map();
  const bId = createHash('sha256').update(readFileSync(b)).digest('hex');
  context.on('response', (response) => {
    const url = new URL(response.url());
    if (url.pathname.startsWith('/audio/') && url.pathname.endsWith('/pcm') && response.status() === 404) {
      bPages.set(url.pathname + url.search, (bPages.get(url.pathname + url.search) ?? 0) + 1);
    }
  });
  try {
    await page.getByTestId('engine-state').and(page.locator('[data-pictures="done"]')).waitFor({ state: 'attached', timeout: LONG });
    await page.getByTestId('play-toggle').click();
    await until(async () => !(await textOf(page, 'transport-position')).startsWith('0:00.000'), 'the position to advance');

    // Lane B's playback copy leaves the cache, as another launch's pruning would take it.
    const proxies = join(server.cacheHome, 'quellmark-compare');
    const removed = readdirSync(proxies).filter((name) => name.startsWith(bId) && !name.endsWith('.json'));
    assert.equal(removed.length, 1, readdirSync(proxies).join(', '));
    for (const name of removed) rmSync(join(proxies, name));
    // A seek to pages no one holds yet.
    await page.getByTestId('position-seek').fill('0:30.000');
    await page.getByTestId('position-seek').press('Enter');

    const error = page.getByTestId('session-error');
    await error.waitFor({ timeout: LONG });
    assert.equal(await error.textContent(), "Lane B's playback copy is gone: run `quellmark-compare` again");
    // Each page was asked for five times (four retries) before the lane was given up.
    assert.ok([...bPages.values()].some((count) => count === 5), JSON.stringify([...bPages]));
    assert.ok([...bPages.values()].every((count) => count <= 5), JSON.stringify([...bPages]));
    // Playback has stopped cleanly: no transport left waiting on pages.
    await until(async () => (await textOf(page, 'play-toggle')) === 'Play', 'playback to stop');
    assert.equal(await page.getByTestId('buffering').count(), 0);
    assert.equal(await page.getByTestId('server-lost').count(), 0);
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
