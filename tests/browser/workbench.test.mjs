// The workbench as a listener meets it: loading, playing, switching, the
// region and its loop, the views, and the notices the session document
// raises. Each scenario starts the real binary on fixtures written here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  LONG, browserSuite, openWorkbench, textOf, screenshot, startWorkbench, until, writeWav,
} from './support.mjs';

const suite = browserSuite();

const text = textOf;
const attribute = (page, id, name) => page.getByTestId(id).getAttribute(name, { timeout: LONG });
// A lane row's text without its meters, whose readings change as it plays.
const rowText = (page, label) =>
  page.getByTestId(`lane-${label}`).evaluate((row) => {
    const copy = row.cloneNode(true);
    copy.querySelector('[data-testid^="lane-meter-"]').remove();
    return copy.textContent;
  });

async function dragAcross(page, id, fromFraction, toFraction) {
  const box = await page.getByTestId(id).boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * fromFraction, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * ((fromFraction + toFraction) / 2), y, { steps: 4 });
  await page.mouse.move(box.x + box.width * toFraction, y, { steps: 4 });
  await page.mouse.up();
}

test('open session: lanes, playback, switching, region loop and views', async () => {
  const a = writeWav(join(suite.dir, 'take-one.wav'), { seconds: 4, seed: 11 });
  const b = writeWav(join(suite.dir, 'take-two.wav'), { seconds: 4, kind: 'sine', freq: 330 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    assert.equal(await text(page, 'hello'), 'quellmark-compare');
    // Until the pictures are made, each display says "not yet drawn".
    await page.locator('[data-testid="engine-state"][data-pictures="done"]').waitFor({ state: 'attached', timeout: LONG });
    assert.equal(await rowText(page, 'A'), '● A take-one.wav');
    assert.equal(await rowText(page, 'B'), '  B take-two.wav');
    assert.equal(await page.getByTestId('stems-slot').getAttribute('aria-hidden'), 'true');
    assert.equal(await text(page, 'transport-position'), '0:00.000 / 0:04.000');
    assert.equal(await text(page, 'ledger-empty'), 'No observations yet — press enter to pin one.');
    assert.equal(await page.getByTestId('loading').count(), 0);
    await screenshot(page, 'workbench-open.png');

    // Play: the shown position follows the audio clock.
    await page.getByTestId('play-toggle').click();
    assert.equal(await text(page, 'play-toggle'), 'Stop');
    await until(async () => !(await text(page, 'transport-position')).startsWith('0:00.000'), 'the position to advance');
    await page.keyboard.press(' ');
    assert.equal(await text(page, 'play-toggle'), 'Play');

    // x and a click on a lane's label area change the live lane.
    assert.equal(await attribute(page, 'lane-A', 'data-live'), 'true');
    await page.keyboard.press('x');
    assert.equal(await text(page, 'live-lane'), 'Live: B');
    assert.equal(await attribute(page, 'lane-B', 'data-live'), 'true');
    assert.equal(await attribute(page, 'lane-A', 'data-live'), 'false');
    assert.equal(await text(page, 'live-marker-B'), '● ');
    await page.getByTestId('lane-A').getByText('take-one.wav').click();
    assert.equal(await text(page, 'live-lane'), 'Live: A');
    assert.equal(await attribute(page, 'lane-A', 'data-live'), 'true');
    // A click on B's display seeks there and makes B live.
    const box = await page.getByTestId('waveform-B').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    assert.equal(await attribute(page, 'lane-B', 'data-live'), 'true');
    assert.match(await text(page, 'transport-position'), /^0:02\.\d{3} \/ 0:04\.000$/);

    // A drag sets a region; r loops it, u clears it.
    assert.equal(await page.getByTestId('stage-waveform-region').count(), 0);
    await dragAcross(page, 'stage-waveform', 0.25, 0.75);
    assert.equal(await attribute(page, 'loop-status', 'data-region'), 'true');
    assert.match(await text(page, 'loop-status'), /^Region 0:01\.\d{3}–0:0[23]\.\d{3}$/);
    assert.equal(await attribute(page, 'stage-waveform-region', 'data-looping'), 'false');
    await page.keyboard.press('r');
    assert.equal(await text(page, 'loop-toggle'), 'Looping (r)');
    assert.equal(await attribute(page, 'loop-status', 'data-looping'), 'true');
    assert.match(await text(page, 'loop-status'), /\(looping\)$/);
    assert.equal(await attribute(page, 'stage-waveform-region', 'data-looping'), 'true');
    assert.equal(await attribute(page, 'waveform-A-region', 'data-looping'), 'true');
    await page.keyboard.press('u');
    assert.equal(await text(page, 'loop-status'), 'No region');
    assert.equal(await page.getByTestId('stage-waveform-region').count(), 0);
    assert.equal(await page.getByTestId('loop-toggle').isDisabled(), true);

    // The view toggle redraws every display.
    assert.equal(await attribute(page, 'stage-waveform', 'data-view'), 'waveform');
    await page.getByTestId('view-spectral').click();
    assert.equal(await attribute(page, 'stage-waveform', 'data-view'), 'spectral');
    assert.equal(await attribute(page, 'waveform-A', 'data-view'), 'spectral');
    assert.equal(await attribute(page, 'view-spectral', 'aria-pressed'), 'true');
    // Canvases carry one pixel per device pixel of their box.
    assert.deepEqual(
      await page.getByTestId('stage-waveform').locator('canvas').evaluate((c) => {
        const box = c.getBoundingClientRect();
        return [c.width === Math.round(box.width * devicePixelRatio), c.height === Math.round(box.height * devicePixelRatio)];
      }),
      [true, true],
    );
    await page.getByTestId('view-loudness').click();
    assert.equal(await attribute(page, 'waveform-B', 'data-view'), 'loudness');

    // The help dialog opens with ? and closes on a click outside its box.
    await page.keyboard.press('?');
    const help = page.getByTestId('help-modal');
    assert.equal(await help.getAttribute('aria-label'), 'Keyboard help');
    assert.match(await help.textContent(), /^Keyboard.*Transport.*space — play \/ stop/);
    await page.mouse.click(5, 5);
    await help.waitFor({ state: 'detached', timeout: LONG });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('mismatch warnings and the loudness banner', async () => {
  const a = writeWav(join(suite.dir, 'long.wav'), { seconds: 3, sampleRate: 48000, channels: 2, seed: 3 });
  const b = writeWav(join(suite.dir, 'short.wav'), { seconds: 2, sampleRate: 44100, channels: 1, kind: 'sine', amplitude: 0.1 });
  const server = await startWorkbench(['--loudness-match', a, b]);
  const { context, page } = await openWorkbench(suite.browser, server.url);
  try {
    assert.equal(await text(page, 'duration-mismatch'), 'Duration mismatch: the candidates differ by 1000.0 ms. Both still load.');
    assert.equal(await text(page, 'sample-rate-mismatch'), 'Sample-rate mismatch: A is 48000 Hz, B is 44100 Hz. Both still load.');
    assert.equal(await text(page, 'channel-count-mismatch'), 'Channel-count mismatch: A has 2, B has 1. Both still load.');
    assert.equal(await page.getByRole('alert').count(), 3);
    const banner = await text(page, 'loudness-match');
    assert.match(banner, /^Loudness matching active — not mastered levels \(BS\.1770 integrated\)\. A: /);
    // The louder noise is attenuated to the quieter sine; the quietest lane keeps 0 dB.
    assert.match(await text(page, 'loudness-A'), /^A: -\d+\.\d LUFS, -\d+\.\d dB$/);
    assert.match(await text(page, 'loudness-B'), /^B: -\d+\.\d LUFS, 0\.0 dB$/);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a refused session request shows the load error', async () => {
  const a = writeWav(join(suite.dir, 'g-a.wav'), { seconds: 1, seed: 5 });
  const b = writeWav(join(suite.dir, 'g-b.wav'), { seconds: 1, seed: 6 });
  const server = await startWorkbench([a, b]);
  const context = await suite.browser.newContext();
  try {
    // The page and its scripts are served to anyone; opened without the
    // token, in a tab that never had it, its request for the session meets
    // the real guard with no token.
    const page = await context.newPage();
    await page.goto(`${server.origin}/`);
    assert.equal(await text(page, 'session-error'), 'Could not load session: Error: session 403');
    assert.equal(await page.getByTestId('loading').count(), 0);
    assert.equal(await page.getByTestId('workbench').count(), 0);
    assert.deepEqual(await context.cookies(), []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('the stage stays at the top while the observations scroll beneath it', async () => {
  const a = writeWav(join(suite.dir, 'stay-a.wav'), { seconds: 2, seed: 81 });
  const b = writeWav(join(suite.dir, 'stay-b.wav'), { seconds: 2, seed: 82 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    for (let i = 0; i < 30; i++) await page.keyboard.press('Enter');
    await page.getByTestId('verdict').scrollIntoViewIfNeeded();
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok(await page.evaluate(() => window.scrollY) > 0, 'the page scrolled');
    const viewport = page.viewportSize();
    for (const id of ['hello', 'ruler', 'stage-waveform', 'play-toggle', 'lane-A', 'lane-B', 'verdict']) {
      const box = await page.getByTestId(id).boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, `${id} in view at ${box.y}`);
    }
    // The fixed block covers the first observations, which scrolled under it.
    const top = await page.getByTestId('fixed-top').boundingBox();
    const first = await page.getByTestId('ledger-entries').locator('li').first().boundingBox();
    assert.ok(first.y < top.y + top.height, 'the first observation scrolled beneath the stage');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
