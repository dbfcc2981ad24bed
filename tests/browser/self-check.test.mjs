// The lane-alignment self-check that the served script installs: Chromium's
// own audio engine must mix lanes sample for sample, outside the switch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { rmSync } from 'node:fs';
import { LONG, launchChromium, startWorkbench, tempDir, wavBytes, writeWav } from './support.mjs';

let browser;
let server;
let page;
let dir;
before(async () => {
  dir = tempDir();
  browser = await launchChromium();
  server = await startWorkbench([
    writeWav(join(dir, 'a.wav'), { seconds: 1, seed: 1 }),
    writeWav(join(dir, 'b.wav'), { seconds: 1, seed: 2 }),
  ]);
  page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => typeof window.__quellmarkSync === 'function', null, { timeout: LONG });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const fixture = (seed) => wavBytes({ seconds: 1, sampleRate: 48000, channels: 2, seed }).toString('base64');
const setup = { SR: 48000, FRAMES: 48000, SWITCH_SAMPLE: 20000, FADE_SAMPLES: 480 };

test('three noise lanes mix sample for sample outside the switch', async () => {
  const fixtures = { 'a.wav': fixture(101), 'b.wav': fixture(202), 'src.wav': fixture(303) };
  const report = await page.evaluate((input) => window.__quellmarkSync(input), { fixtures, ...setup });
  for (const name of Object.keys(fixtures)) {
    assert.deepEqual(report.decodeInfo[name], { length: 48000, sampleRate: 48000, channels: 2 }, name);
  }
  assert.equal(report.renderSkipped, undefined);
  for (const mix of [report, report.attenuated, report.threeLane]) {
    assert.equal(mix.identity.length, 2);
    for (const entry of mix.identity) {
      assert.equal(entry.preMismatch, 0, JSON.stringify(entry));
      assert.equal(entry.postMismatch, 0, JSON.stringify(entry));
    }
    assert.equal(mix.correlation.bestLag, 0);
  }
  assert.equal(report.sourceCorrelation, undefined);
  assert.equal(report.threeLane.sourceCorrelation.bestLag, 0);
});

test('a missing src.wav skips the render', async () => {
  const fixtures = { 'a.wav': fixture(1), 'b.wav': fixture(2) };
  const report = await page.evaluate((input) => window.__quellmarkSync(input), { fixtures, ...setup });
  assert.equal(report.renderSkipped, true);
  assert.deepEqual(Object.keys(report).sort(), ['decodeInfo', 'renderSkipped']);
  assert.equal(report.decodeInfo['a.wav'].channels, 2);
});
