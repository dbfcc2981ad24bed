// A two-finger pinch on a touch screen zooms the common time window around
// the fingers' midpoint, and neither finger seeks or selects a region.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, openWorkbench, startWorkbench, textOf, writeWav } from './support.mjs';

const suite = browserSuite();
const SECONDS = 10;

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
    const cdp = await context.newCDPSession(page);
    const touch = (type, spread) =>
      cdp.send('Input.dispatchTouchEvent', {
        type,
        touchPoints: type === 'touchEnd' ? [] : [
          { x: middle - spread, y, id: 1 },
          { x: middle + spread, y, id: 2 },
        ],
      });
    await touch('touchStart', 20);
    for (const spread of [40, 80, 120, 160]) await touch('touchMove', spread);
    await touch('touchEnd', 0);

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
