// A blind, loudness-matched session of a file and the same file 9.5 dB
// louder: the stage draws each lane as heard, so A and B look the same in
// every view and at every zoom (the fit views, the pyramid and the samples
// behind a zoomed window, the spectrogram), and the spectrum reads no level
// difference. At the files' own levels the louder, attenuated file would
// show the bigger picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';
import { LONG, browserSuite, openWorkbench, startWorkbench, until } from './support.mjs';

const suite = browserSuite();
const RATE = 48000;
const SECONDS = 30;

// Noise under an envelope that rises across the file, so that every column
// has its own height; `gain` scales the 16-bit samples.
function envelopedWav(path, gain) {
  const frames = RATE * SECONDS;
  const data = Buffer.alloc(frames * 4);
  let state = 7;
  for (let i = 0; i < frames; i++) {
    const envelope = 0.04 + 0.24 * (i / frames) * (1 + Math.sin(i / 9000)) / 2;
    for (let c = 0; c < 2; c++) {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      const quiet = Math.round(envelope * (state / 2 ** 32 - 0.5) * 2 * 32767);
      data.writeInt16LE(Math.round(quiet * gain), (i * 2 + c) * 2);
    }
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
  return path;
}

// The stage canvas as numbers: per column the first and last painted row
// (-1 for none), and the mean of its red, green and blue.
function stageCanvas(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('[data-testid="stage-waveform"] canvas');
    const { width, height } = canvas;
    const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const top = new Array(width).fill(-1);
    const bottom = new Array(width).fill(-1);
    let colour = 0;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const at = (y * width + x) * 4;
        colour += pixels[at] + pixels[at + 1] + pixels[at + 2];
        if (pixels[at + 3] === 0) continue;
        if (top[x] < 0) top[x] = y;
        bottom[x] = y;
      }
    }
    return { top, bottom, colour: colour / (3 * width * height) };
  });
}

// The stage once it has settled: something painted, and the same picture
// three times, 300 ms apart (a spectrogram stands in for a while before
// the exact one comes).
async function settledStage(page) {
  const seen = [];
  return until(async () => {
    const now = await stageCanvas(page);
    seen.push(JSON.stringify(now));
    await new Promise((resolve) => setTimeout(resolve, 300));
    const steady = seen.length >= 3 && seen.slice(-3).every((picture) => picture === seen.at(-1));
    return steady && now.top.some((row) => row >= 0) && now;
  }, 'the stage picture to settle');
}

async function stageOf(page, label) {
  await page.getByTestId(`switch-${label}`).click();
  await until(async () => (await page.getByTestId('live-lane').textContent()) === `Live: ${label}`, `${label} live`);
  return settledStage(page);
}

// The largest difference in painted rows between two pictures, column by column.
function extentGap(a, b) {
  let gap = 0;
  for (let x = 0; x < a.top.length; x++) {
    if ((a.top[x] < 0) !== (b.top[x] < 0)) return Infinity;
    gap = Math.max(gap, Math.abs(a.top[x] - b.top[x]), Math.abs(a.bottom[x] - b.bottom[x]));
  }
  return gap;
}

const CASES = [
  // The fit views, the pyramid (a column spans blocks) and the samples.
  { name: 'waveform, whole session', view: 'waveform', zoomIn: 0 },
  { name: 'waveform, 15 s shown', view: 'waveform', zoomIn: 1 },
  { name: 'waveform, 1.9 s shown', view: 'waveform', zoomIn: 4 },
  { name: 'loudness, whole session', view: 'loudness', zoomIn: 0 },
  { name: 'loudness, 15 s shown', view: 'loudness', zoomIn: 1 },
  { name: 'loudness, 1.9 s shown', view: 'loudness', zoomIn: 4 },
  { name: 'spectrogram, whole session', view: 'spectral', zoomIn: 0 },
  { name: 'spectrogram, 1.9 s shown', view: 'spectral', zoomIn: 4 },
];

test('blind, a file and itself 9.5 dB louder: A and B are drawn alike in every view', async (t) => {
  const quiet = envelopedWav(join(suite.dir, 'heard-quiet.wav'), 1);
  const loud = envelopedWav(join(suite.dir, 'heard-loud.wav'), 10 ** (9.5 / 20));
  const server = await startWorkbench(['--blind', '--loudness-match', quiet, loud]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    await page.locator('[data-testid="engine-state"][data-pictures="done"]').waitFor({ state: 'attached', timeout: LONG });
    // A zoom centres on the playhead: put it where the envelope is high.
    await page.getByTestId('position-seek').fill('0:24');
    await page.getByTestId('position-seek').press('Enter');
    let zoomed = 0;
    for (const { name, view, zoomIn } of CASES) {
      await page.getByTestId(`view-${view}`).click();
      if (zoomIn < zoomed) {
        await page.getByTestId('zoom-fit').click();
        zoomed = 0;
      }
      for (; zoomed < zoomIn; zoomed++) await page.getByTestId('zoom-in').click();
      const a = await stageOf(page, 'A');
      const b = await stageOf(page, 'B');
      if (view === 'spectral') {
        const gap = Math.abs(a.colour - b.colour);
        t.diagnostic(`${name}: mean colour A ${a.colour.toFixed(2)}, B ${b.colour.toFixed(2)}`);
        assert.ok(gap <= 1, `${name}: mean colour differs by ${gap.toFixed(2)} of 255`);
      } else {
        const gap = extentGap(a, b);
        t.diagnostic(`${name}: painted rows differ by up to ${gap}`);
        assert.ok(a.top.some((row) => row >= 0), `${name}: something is drawn`);
        assert.ok(gap <= 1, `${name}: painted rows differ by up to ${gap} px`);
      }
    }

    // The spectrum's curves were already as heard: no level between them.
    await page.getByTestId('zoom-fit').click();
    await page.getByTestId('view-spectrum').click();
    await page.locator('[data-testid="spectrum-view"][data-state="ready"]').waitFor({ timeout: LONG });
    const median = Number(await page.getByTestId('spectrum-difference').getAttribute('data-median'));
    assert.ok(Math.abs(median) <= 0.1, `B − A median ${median} dB`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
