// Shown equals heard, in real Chromium: lane A is a ramp whose every sample
// tells its own position, and a tap on the output reads the last rendered
// sample. At several points, including a start past the loop end, the page
// is stopped in the same task as the tap is read, and the position it then
// shows must be the one just heard. Also: one time axis for lanes of
// different lengths, and zooming in far enough to loop 10 ms.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';
import {
  LONG, browserSuite, openWorkbench, rampWavBytes, screenshot, seconds, startWorkbench, tapOutput, textOf, until, writeWav,
} from './support.mjs';

const suite = browserSuite();
const RAMP_SECONDS = 10;
// The tap and the playhead both follow the audio clock; they may differ by
// the few render quanta between the analyser and the clock reading. The
// faults this guards against were 0.3 s to a whole loop.
const TOLERANCE = 0.03;

// Reads the last rendered sample and stops playback in one task, then the
// shown position. A rendered sample reaches the listener the context's
// output latency later, so what is heard at that moment lies that much
// earlier on the ramp (inside a loop: earlier by that much, wrapped back).
async function heardAndShown(page, loop = null) {
  const { sample, latency } = await page.evaluate(() => {
    const value = window.__lastHeardSample();
    const outputLatency = window.__tappedContext.outputLatency ?? 0;
    window.dispatchEvent(new KeyboardEvent('keydown', { key: ' ' }));
    return { sample: value, latency: outputLatency };
  });
  await page.getByTestId('play-toggle').getByText('Play').waitFor({ timeout: LONG });
  const shown = seconds(await textOf(page, 'transport-position'));
  const rendered = (((sample * 32768) / 32767 + 1) / 2) * RAMP_SECONDS;
  let heard = rendered - latency;
  if (loop && rendered >= loop.start && heard < loop.start) {
    const length = loop.end - loop.start;
    heard = loop.start + ((((heard - loop.start) % length) + length) % length);
  }
  return { heard, shown };
}

async function clickAt(page, id, fraction) {
  const box = await page.getByTestId(id).boundingBox();
  await page.mouse.click(box.x + box.width * fraction, box.y + box.height / 2);
}

async function dragBetween(page, id, from, to) {
  const box = await page.getByTestId(id).boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * to, y, { steps: 6 });
  await page.mouse.up();
}

async function region(page) {
  const status = await textOf(page, 'loop-status');
  const [start, end] = status.replace('Region ', '').split('–');
  return { start: seconds(start), end: seconds(end) };
}

const play = (page) => page.keyboard.press(' ');

test('shown equals heard: play, seek and step while looping, and a start past the loop end', async () => {
  const a = join(suite.dir, 'ramp.wav');
  writeFileSync(a, rampWavBytes({ seconds: RAMP_SECONDS }));
  const b = writeWav(join(suite.dir, 'other.wav'), { seconds: RAMP_SECONDS, seed: 7 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url, { prepare: tapOutput });
  try {
    const check = async (what, { inside, loop: looped } = {}) => {
      const { heard, shown } = await heardAndShown(page, looped);
      assert.ok(Math.abs(heard - shown) < TOLERANCE, `${what}: heard ${heard.toFixed(3)} s, shown ${shown.toFixed(3)} s`);
      if (inside) {
        assert.ok(heard >= inside.start - TOLERANCE && heard <= inside.end + TOLERANCE, `${what}: heard ${heard.toFixed(3)} s outside the loop`);
      }
    };

    // Plain playback from the start.
    await play(page);
    await page.waitForTimeout(400);
    await check('plain play');

    // Region about 1–2 s, stopped at about 5.3 s, loop on, then Play: the
    // start lies past the loop end.
    await dragBetween(page, 'stage-waveform', 0.1, 0.2);
    const loop = await region(page);
    await clickAt(page, 'stage-waveform', 0.53);
    await page.keyboard.press('r');
    assert.equal(await page.getByTestId('loop-toggle').textContent(), 'Looping (r)');
    await play(page);
    await page.waitForTimeout(450);
    await check('play past the loop end', { inside: loop, loop });

    // A seek past the loop end while looping.
    await play(page);
    await page.waitForTimeout(150);
    await clickAt(page, 'stage-waveform', 0.77);
    await page.waitForTimeout(350);
    await check('seek while looping', { inside: loop, loop });

    // A step forward out of the loop while looping, twice.
    await play(page);
    await page.waitForTimeout(150);
    await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(300);
    await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(300);
    await check('step while looping', { inside: loop, loop });

    // Starting before the region plays into it; the loop then wraps.
    await clickAt(page, 'stage-waveform', 0.07);
    await play(page);
    await page.waitForTimeout(1500);
    await check('play into the loop and wrap', { inside: { start: 0.5, end: loop.end }, loop });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('one time axis: a shorter lane is drawn on its share of the width, where a click seeks', async () => {
  // A: 4 s of quiet noise. B: 2 s of silence with one click at 1.5 s.
  const a = writeWav(join(suite.dir, 'four.wav'), { seconds: 4, seed: 3, amplitude: 0.05 });
  const b = join(suite.dir, 'two-with-click.wav');
  const bytes = rampWavBytes({ seconds: 2, sampleRate: 48000, channels: 2 });
  bytes.fill(0, 44);
  const click = 44 + Math.round(1.5 * 48000) * 4;
  for (let i = 0; i < 24; i++) bytes.writeInt16LE(30000, click + i * 4);
  writeFileSync(b, bytes);
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url, { deviceScaleFactor: 2 });
  try {
    // The stage, the ruler and every lane display share one x range.
    const boxes = {};
    for (const id of ['stage-waveform', 'ruler', 'waveform-A', 'waveform-B']) boxes[id] = await page.getByTestId(id).boundingBox();
    for (const id of ['ruler', 'waveform-A', 'waveform-B']) {
      assert.ok(Math.abs(boxes[id].x - boxes['stage-waveform'].x) < 0.5, `${id} starts at the stage's x`);
      assert.ok(Math.abs(boxes[id].width - boxes['stage-waveform'].width) < 0.5, `${id} is as wide as the stage`);
    }
    // B's picture: the click's column at 1.5 / 4 of the width, nothing past half.
    await page.locator('[data-testid="engine-state"][data-pictures="done"]').waitFor({ state: 'attached', timeout: LONG });
    const picture = await page.getByTestId('waveform-B').locator('canvas').evaluate((canvas) => {
      const { width, height } = canvas;
      const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
      const heights = [];
      for (let x = 0; x < width; x++) {
        let count = 0;
        for (let y = 0; y < height; y++) if (pixels[(y * width + x) * 4 + 3] > 0) count++;
        heights.push(count);
      }
      const tallest = heights.indexOf(Math.max(...heights));
      const lastDrawn = heights.findLastIndex((count) => count > 0);
      return { width, ratio: devicePixelRatio, cssWidth: canvas.getBoundingClientRect().width, tallest, lastDrawn };
    });
    assert.equal(picture.ratio, 2);
    assert.equal(picture.width, Math.round(picture.cssWidth * 2));
    assert.ok(Math.abs(picture.tallest / picture.width - 1.5 / 4) < 0.005, JSON.stringify(picture));
    assert.ok(Math.abs((picture.lastDrawn + 1) / picture.width - 0.5) < 0.005, JSON.stringify(picture));
    // Clicking that x on A seeks to the click's time.
    const box = boxes['waveform-A'];
    await page.mouse.click(box.x + (picture.tallest + 0.5) / picture.width * box.width, box.y + box.height / 2);
    const at = seconds(await textOf(page, 'transport-position'));
    assert.ok(Math.abs(at - 1.5) < 0.01, `seeked to ${at}`);
    // The playhead sits at the same x on every display.
    const xs = [];
    for (const id of ['stage-waveform', 'waveform-A', 'waveform-B']) xs.push((await page.getByTestId(`${id}-playhead`).boundingBox()).x);
    assert.ok(Math.max(...xs) - Math.min(...xs) < 0.5, JSON.stringify(xs));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('zoom: ctrl+wheel around the pointer, wheel and ruler scroll, then a 10 ms region loops', async () => {
  const a = join(suite.dir, 'zoom-ramp.wav');
  writeFileSync(a, rampWavBytes({ seconds: RAMP_SECONDS }));
  const b = writeWav(join(suite.dir, 'zoom-other.wav'), { seconds: RAMP_SECONDS, seed: 9 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url, { prepare: tapOutput });
  const windowOf = async () => {
    const ruler = page.getByTestId('ruler');
    return { start: Number(await ruler.getAttribute('data-start')), end: Number(await ruler.getAttribute('data-end')) };
  };
  // The context may resample the lanes, which can shorten them by a frame.
  const assertFit = async () => {
    const shown = await windowOf();
    assert.ok(shown.start === 0 && Math.abs(shown.end - RAMP_SECONDS) < 0.001, JSON.stringify(shown));
  };
  try {
    await assertFit();
    // Ctrl+wheel at 30 % of the stage keeps the instant under the pointer.
    // The stage must have stopped moving first (lane notes and pictures
    // arriving can shift it), or the pointer names another instant.
    const stageBox = () => page.getByTestId('stage-waveform').boundingBox();
    const box = await until(async () => {
      const first = await stageBox();
      await new Promise((r) => setTimeout(r, 250));
      const second = await stageBox();
      return JSON.stringify(first) === JSON.stringify(second) && second;
    }, 'a still stage');
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -400);
    await page.keyboard.up('Control');
    // Chromium may hand the wheel over in more than one event.
    let shown = await until(async () => {
      const now = await windowOf();
      return now.end - now.start < RAMP_SECONDS / 2 && now;
    }, 'the zoom to land');
    assert.ok(shown.end - shown.start < RAMP_SECONDS / 2, JSON.stringify(shown));
    assert.ok(Math.abs(shown.start + 0.3 * (shown.end - shown.start) - 3) < 0.01, JSON.stringify(shown));
    // A plain wheel scrolls without changing the span; so does a ruler drag.
    const span = shown.end - shown.start;
    await page.mouse.wheel(0, 200);
    const scrolled = await until(async () => {
      const now = await windowOf();
      return now.start > shown.start && now;
    }, 'the scroll to land');
    assert.ok(scrolled.start > shown.start && Math.abs(scrolled.end - scrolled.start - span) < 1e-6, JSON.stringify(scrolled));
    const ruler = await page.getByTestId('ruler').boundingBox();
    await page.mouse.move(ruler.x + ruler.width * 0.5, ruler.y + ruler.height / 2);
    await page.mouse.down();
    await page.mouse.move(ruler.x + ruler.width * 0.75, ruler.y + ruler.height / 2, { steps: 4 });
    await page.mouse.up();
    const dragged = await windowOf();
    assert.ok(Math.abs(scrolled.start - dragged.start - span * 0.25) < 0.01, JSON.stringify({ scrolled, dragged }));

    // Fit, then the buttons zoom in around the playhead down to a few ms.
    await page.getByTestId('zoom-fit').click();
    await assertFit();
    await clickAt(page, 'stage-waveform', 0.3);
    for (let i = 0; i < 30 && (await windowOf()).end - (await windowOf()).start > 0.02; i++) {
      await page.getByTestId('zoom-in').click();
    }
    shown = await windowOf();
    assert.ok(shown.end - shown.start <= 0.02 && shown.start <= 3 && shown.end >= 3, JSON.stringify(shown));
    // The ruler reads in milliseconds, every label different.
    const labels = await page.getByTestId('ruler-tick').allTextContents();
    assert.ok(labels.length >= 3 && labels.every((label) => /^0:0[23]\.\d{3}$/.test(label)), JSON.stringify(labels));
    assert.equal(new Set(labels).size, labels.length);

    // Drag 10 ms of it and loop.
    const from = (3.002 - shown.start) / (shown.end - shown.start);
    const to = from + 0.010 / (shown.end - shown.start);
    await dragBetween(page, 'stage-waveform', from, to);
    const loop = await region(page);
    assert.ok(Math.abs(loop.end - loop.start - 0.010) <= 0.0015, JSON.stringify(loop));
    await page.keyboard.press('r');
    const overlay = await page.getByTestId('stage-waveform-region').boundingBox();
    assert.ok(Math.abs(overlay.width - box.width * (to - from)) < 2, `region ${overlay.width}px`);
    await screenshot(page, 'workbench-zoomed.png');
    await play(page);
    await page.waitForTimeout(500);
    const { heard, shown: position } = await heardAndShown(page, loop);
    assert.ok(heard >= loop.start - 0.002 && heard <= loop.end + 0.002, `heard ${heard} outside ${JSON.stringify(loop)}`);
    assert.ok(position >= loop.start - 0.0015 && position <= loop.end + 0.0015, `shown ${position}`);
    // Zoom out is the inverse; fit returns the whole view.
    await page.getByTestId('zoom-out').click();
    assert.ok((await windowOf()).end - (await windowOf()).start > shown.end - shown.start);
    await page.getByTestId('zoom-fit').click();
    await assertFit();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
