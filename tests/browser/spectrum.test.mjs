// The spectrum comparison and the spectrogram on a real session: the lanes'
// average spectra follow the window and the region and read B − A in dB;
// the spectrogram has a frequency axis (log or linear) and a dB legend, and
// puts a tone's energy on the tone's row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, openWorkbench, screenshot, startWorkbench, textOf, until, writeWav } from './support.mjs';

const suite = browserSuite();

async function spectrumReady(page) {
  await page.locator('[data-testid="spectrum-view"][data-state="ready"]').waitFor({ timeout: 60_000 });
  return {
    stretch: await textOf(page, 'spectrum-stretch'),
    median: Number(await page.getByTestId('spectrum-difference').getAttribute('data-median')),
    elapsed: Number(await page.getByTestId('spectrum-view').getAttribute('data-elapsed-ms')),
  };
}

test('the spectrum view reads a copy 6 dB down as B − A of -6 dB, over the window and over the region', async (t) => {
  // The same noise, B at half A's amplitude.
  const a = writeWav(join(suite.dir, 'spec-a.wav'), { seconds: 8, seed: 31, amplitude: 0.5 });
  const b = writeWav(join(suite.dir, 'spec-b.wav'), { seconds: 8, seed: 31, amplitude: 0.25 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    await page.getByTestId('view-spectrum').click();
    assert.equal(await page.getByTestId('view-spectrum').getAttribute('aria-pressed'), 'true');
    // The displays keep the waveform, so the window stays in sight.
    assert.equal(await page.getByTestId('stage-waveform').getAttribute('data-view'), 'spectrum');
    let shown = await spectrumReady(page);
    assert.equal(shown.stretch, 'Average spectrum of the visible window, 0:00.000–0:08.000');
    assert.ok(Math.abs(shown.median + 6.02) < 0.1, `median ${shown.median}`);
    assert.equal(await textOf(page, 'spectrum-difference'), 'B − A: median −6.0 dB');
    t.diagnostic(`whole 8 s session: ${shown.elapsed} ms`);

    await page.getByTestId('zoom-in').click();
    await until(async () => (await spectrumReady(page)).stretch !== shown.stretch, 'the zoomed window');
    shown = await spectrumReady(page);
    assert.match(shown.stretch, /^Average spectrum of the visible window, /);
    assert.ok(Math.abs(shown.median + 6.02) < 0.1, `median ${shown.median}`);
    t.diagnostic(`zoomed window: ${shown.elapsed} ms`);

    const box = await page.getByTestId('stage-waveform').boundingBox();
    await page.mouse.move(box.x + box.width * 0.2, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + 20, { steps: 5 });
    await page.mouse.up();
    await until(async () => (await textOf(page, 'spectrum-stretch')).includes('loop region'), 'the region');
    shown = await spectrumReady(page);
    assert.equal(await page.getByTestId('spectrum-view').getAttribute('data-over'), 'region');
    assert.ok(Math.abs(shown.median + 6.02) < 0.1, `median ${shown.median}`);
    t.diagnostic(`region: ${shown.elapsed} ms`);
    await screenshot(page, 'spectrum-view.png');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

// Lightness (0..255) of the stage's spectrogram at a height fraction from
// the bottom: the brightest of the pixel rows around it, each averaged
// across the middle half.
function rowLightness(page, fraction) {
  return page.evaluate((at) => {
    const canvas = document.querySelector('[data-testid="stage-waveform"] canvas');
    const context = canvas.getContext('2d');
    const centre = Math.round((1 - at) * canvas.height);
    let brightest = 0;
    for (let y = Math.max(0, centre - 1); y <= Math.min(canvas.height - 1, centre + 1); y++) {
      const row = context.getImageData(Math.round(canvas.width * 0.25), y, Math.round(canvas.width * 0.5), 1).data;
      let sum = 0;
      for (let i = 0; i < row.length; i += 4) sum += 0.2126 * row[i] + 0.7152 * row[i + 1] + 0.0722 * row[i + 2];
      brightest = Math.max(brightest, sum / (row.length / 4));
    }
    return brightest;
  }, fraction);
}

test('the spectrogram has a frequency axis, log or linear, and a dB legend, and shows a tone on its row', async () => {
  // Channel 0 plays 1 kHz, channel 1 2 kHz, at -6 dBFS.
  const a = writeWav(join(suite.dir, 'tone-a.wav'), { seconds: 6, kind: 'sine', freq: 1000 });
  const b = writeWav(join(suite.dir, 'tone-b.wav'), { seconds: 6, kind: 'sine', freq: 1000, amplitude: 0.4 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    await page.getByTestId('view-spectral').click();
    assert.equal(await page.getByTestId('frequency-axis').getAttribute('data-scale'), 'log');
    const labels = async () => page.getByTestId('frequency-tick').allTextContents();
    assert.deepEqual(await labels(), ['20', '100', '1k', '10k']);
    assert.equal(await page.getByTestId('spectral-legend').getAttribute('title'), 'Colour scale: −120 dBFS (the floor) to 0 dBFS');
    assert.match(await textOf(page, 'spectral-legend'), /^−120.*0 dBFS$/);
    // On the log axis from 20 Hz to 24 kHz, 1 kHz sits at ln(50)/ln(1200) of the height.
    const at1k = Math.log(50) / Math.log(1200);
    const at5k = Math.log(250) / Math.log(1200);
    await until(async () => (await rowLightness(page, at1k)) > 150, 'the 1 kHz row lit');
    assert.ok((await rowLightness(page, at5k)) < 40, 'the 5 kHz row stays dark');
    await screenshot(page, 'spectrogram-log.png');

    await page.getByTestId('frequency-linear').click();
    assert.equal(await page.getByTestId('frequency-axis').getAttribute('data-scale'), 'linear');
    assert.deepEqual(await labels(), ['5k', '10k', '15k', '20k']);
    await until(async () => (await rowLightness(page, 2000 / 24000)) > 150, 'the 2 kHz row lit on the linear axis');
    assert.ok((await rowLightness(page, 12000 / 24000)) < 40, 'the 12 kHz row stays dark');

    // Zoomed in, the picture is the window's own, as sharp.
    await page.getByTestId('zoom-in').click();
    await page.getByTestId('zoom-in').click();
    await until(async () => (await rowLightness(page, 2000 / 24000)) > 150, 'the zoomed 2 kHz row lit');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('in a blind session the spectrum names only the labels', async () => {
  const a = writeWav(join(suite.dir, 'blind-spec-one.wav'), { seconds: 4, seed: 41, amplitude: 0.5 });
  const b = writeWav(join(suite.dir, 'blind-spec-two.wav'), { seconds: 4, seed: 41, amplitude: 0.4 });
  const server = await startWorkbench(['--blind', a, b], { cwd: suite.dir });
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    await page.getByTestId('view-spectrum').click();
    await spectrumReady(page);
    const text = await textOf(page, 'spectrum-view');
    assert.ok(!/blind-spec|\.wav/.test(text), text);
    assert.deepEqual(await page.locator('[data-testid^="spectrum-key-"]').allTextContents(), ['━ A', '━ B']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
