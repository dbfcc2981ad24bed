// A two-finger pinch on a touch screen zooms the common time window around
// the fingers' midpoint, and neither finger seeks or selects a region. A
// stretch whose pictures are not yet computed shows as "not yet drawn",
// never as silence, zoomed or not, until its pictures arrive.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { LONG, browserSuite, openWorkbench, startWorkbench, textOf, until, writeWav } from './support.mjs';

const suite = browserSuite();
const SECONDS = 10;

// Two fingers 40 px apart around x, moved to 320 px apart: an eightfold zoom.
async function pinch(context, page, x, y) {
  const cdp = await context.newCDPSession(page);
  const touch = (type, spread) =>
    cdp.send('Input.dispatchTouchEvent', {
      type,
      touchPoints: type === 'touchEnd' ? [] : [
        { x: x - spread, y, id: 1 },
        { x: x + spread, y, id: 2 },
      ],
    });
  await touch('touchStart', 20);
  for (const spread of [40, 80, 120, 160]) await touch('touchMove', spread);
  await touch('touchEnd', 0);
  await cdp.detach();
}

// The stretches of a display marked not yet drawn, as fractions of its width.
const undrawnOf = (page, id) =>
  page.getByTestId(id).evaluate((display) => {
    const box = display.getBoundingClientRect();
    return [...display.querySelectorAll(`[data-testid="${display.dataset.testid}-undrawn"]`)].map((mark) => {
      const run = mark.getBoundingClientRect();
      return { from: (run.left - box.left) / box.width, to: (run.right - box.left) / box.width, text: mark.textContent };
    });
  });

// Of the canvas's columns across a stretch of the display, the share with
// something painted in them.
const paintedShare = (page, id, from, to) =>
  page.getByTestId(id).evaluate((display, [from, to]) => {
    const canvas = display.querySelector('canvas');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const first = Math.floor(from * canvas.width);
    const last = Math.ceil(to * canvas.width);
    let painted = 0;
    for (let x = first; x < last; x++) {
      for (let y = 0; y < canvas.height; y++) {
        if (pixels[(y * canvas.width + x) * 4 + 3] !== 0) {
          painted++;
          break;
        }
      }
    }
    return painted / Math.max(1, last - first);
  }, [from, to]);

test('a touch pinch on a display zooms around the fingers', async () => {
  const a = writeWav(join(suite.dir, 'pinch-a.wav'), { seconds: SECONDS, seed: 3 });
  const b = writeWav(join(suite.dir, 'pinch-b.wav'), { seconds: SECONDS, seed: 4 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url, { hasTouch: true });
  try {
    const ruler = page.getByTestId('ruler');
    const windowOf = async () => ({
      start: Number(await ruler.getAttribute('data-start')),
      end: Number(await ruler.getAttribute('data-end')),
    });
    const before = await windowOf();
    const positionBefore = await textOf(page, 'transport-position');
    const box = await page.getByTestId('stage-waveform').boundingBox();
    const y = box.y + box.height / 2;
    const middle = box.x + box.width * 0.4;
    await pinch(context, page, middle, y);

    const after = await windowOf();
    const span = after.end - after.start;
    // Fingers 40 px apart ending 320 px apart: an eightfold zoom.
    assert.ok(span < (before.end - before.start) / 4, JSON.stringify({ before, after }));
    // The instant between the fingers stays about where it was (each move
    // anchors on the window of the last frame drawn).
    const anchor = 0.4 * SECONDS;
    assert.ok(Math.abs(after.start + 0.4 * span - anchor) < 0.1 * span, JSON.stringify(after));
    assert.equal(await textOf(page, 'transport-position'), positionBefore);
    assert.equal(await page.getByTestId('stage-waveform-region').count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('pictures not yet computed show as not yet drawn, zoomed or not, until they arrive', async () => {
  const seconds = 120;
  const held = 30;
  const a = writeWav(join(suite.dir, 'held-a.wav'), { seconds, seed: 5 });
  const b = writeWav(join(suite.dir, 'held-b.wav'), { seconds, seed: 6 });
  const server = await startWorkbench([a, b]);
  // Every page from 30 s on waits until the test lets it go: the pictures
  // stop a page or so past there, as a long lane's do while the background
  // pass works on.
  const waiting = [];
  let holding = true;
  const prepare = (context) =>
    context.route((url) => url.pathname.endsWith('/pcm'), (route) => {
      const start = Number(new URL(route.request().url()).searchParams.get('start'));
      if (holding && start >= held * 48000) waiting.push(route);
      else route.continue();
    });
  const { context, page, errors } = await openWorkbench(suite.browser, server.url, { hasTouch: true, prepare });
  try {
    for (const id of ['stage-waveform', 'waveform-A', 'waveform-B']) {
      // Read once the pictures have stopped: the same stretch a second apart.
      // Where they stop depends on the background pass's stretches and how
      // far ahead it reads: a stretch before the held pages (10.9 s) or the
      // one that reaches past them (32.8 s), so anywhere short of 60 s.
      let last = null;
      let runs = null;
      try {
        runs = await until(async () => {
          const found = await undrawnOf(page, id);
          const stopped = last !== null && JSON.stringify(found) === JSON.stringify(last);
          last = found;
          if (!stopped) await page.waitForTimeout(1000);
          return stopped && found.length === 1 && found[0].from < 0.5 ? found : null;
        }, `${id}'s pictures to stop at the held pages`);
      } catch (error) {
        throw new Error(`${error.message}; last seen ${JSON.stringify(last)}`);
      }
      assert.equal(runs[0].text, 'not yet drawn');
      assert.ok(runs[0].to > 0.99, `${id}: ${JSON.stringify(runs)}`);
      // Nothing is painted there: not a line of silence either.
      assert.equal(await paintedShare(page, id, runs[0].from + 0.01, 1), 0, id);
      if (runs[0].from > 0.02) assert.ok(await paintedShare(page, id, 0, runs[0].from - 0.01) > 0.9, id);
    }

    // Zoomed eightfold around 90 s, where nothing is computed yet.
    const box = await page.getByTestId('stage-waveform').boundingBox();
    await pinch(context, page, box.x + box.width * 0.75, box.y + box.height / 2);
    const ruler = page.getByTestId('ruler');
    const start = Number(await ruler.getAttribute('data-start'));
    assert.ok(start > held, `the window starts at ${start} s`);
    for (const id of ['stage-waveform', 'waveform-A', 'waveform-B']) {
      const runs = await until(async () => {
        const found = await undrawnOf(page, id);
        return found.length === 1 && found[0].from < 0.01 && found[0].to > 0.99 ? found : null;
      }, `${id} not yet drawn across the zoomed window`);
      assert.equal(runs[0].text, 'not yet drawn');
      assert.equal(await paintedShare(page, id, 0, 1), 0, id);
    }

    holding = false;
    for (const route of waiting.splice(0)) await route.continue();
    for (const id of ['stage-waveform', 'waveform-A', 'waveform-B']) {
      await until(async () => (await undrawnOf(page, id)).length === 0, `${id}'s pictures to arrive`, 4 * LONG);
      assert.ok(await paintedShare(page, id, 0, 1) > 0.95, id);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
