// The meters, fed by the audio thread: a full-scale 997 Hz sine reads
// 0 dBFS sample peak, about 0 LUFS momentary on both channels, and lights
// the clip indicator, which stays lit until it is clicked. Every lane row
// meters its own lane, heard or not, and shows the lane's integrated
// loudness: the page's own measurement agrees with the program's; a lane's
// clip light tells its file's clipping, before the loudness gain. Once
// stopped, the figures below the meters' floors read "—". True peak never
// reads below sample peak. A blind session shows none of A's and B's until
// the reveal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { LONG, browserSuite, concludeWith, openWorkbench, screenshot, startWorkbench, textOf, until, wavBytes, writeWav } from './support.mjs';

const suite = browserSuite();
const number = (text) => Number(text.replace('\u2212', '-').match(/-?\d+\.\d/)?.[0]);
const NONE = '\u2014';

// Several readouts' texts read at one moment, so that they come from one reading.
const texts = (page, ids) => page.evaluate((wanted) => wanted.map((id) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? null), ids);

test('meters read a full-scale sine as played and latch the clip light', async () => {
  const a = writeWav(join(suite.dir, 'm-a.wav'), { seconds: 8, channels: 1, kind: 'sine', freq: 997, amplitude: 1 });
  const b = writeWav(join(suite.dir, 'm-b.wav'), { seconds: 8, channels: 1, kind: 'sine', freq: 997, amplitude: 0.1 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    // The device's rate is read once the engine has started.
    await until(async () => !(await textOf(page, 'meter-output')).includes('unknown'), 'the output device rate is known');
    assert.match(await textOf(page, 'meter-output'), /^Output 48 kHz, device \d+(\.\d+)? kHz, no lane rate-converted$/);
    assert.equal(await page.getByTestId('meter-clip').getAttribute('data-clipped'), 'false');
    await page.getByTestId('play-toggle').click();
    await until(async () => (await page.getByTestId('meter-clip').getAttribute('data-clipped')) === 'true', 'the clip light');
    // The 400 ms window fills with the sine within a few readings.
    await until(async () => Math.abs(number(await textOf(page, 'meter-momentary'))) <= 0.3, 'a momentary reading of about 0 LUFS');
    const peak = number(await textOf(page, 'meter-peak'));
    assert.ok(Math.abs(peak) <= 0.1, `peak ${peak}`);
    // B at -20 dBFS: the readings follow the lane heard; the clip stays lit.
    await page.keyboard.press('x');
    await until(async () => Math.abs(number(await textOf(page, 'meter-peak')) + 20) <= 0.1, 'B\'s peak');
    assert.equal(await page.getByTestId('meter-clip').getAttribute('data-clipped'), 'true');
    await page.getByTestId('meter-clip').click();
    assert.equal(await page.getByTestId('meter-clip').getAttribute('data-clipped'), 'false');
    await page.keyboard.press(' ');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

const picturesDone = (page) => page.locator('[data-testid="engine-state"][data-pictures="done"]').waitFor({ state: 'attached', timeout: LONG });

// Each lane's integrated figure and where it came from, once measured.
async function integrated(page, labels) {
  const figures = {};
  for (const label of labels) {
    const cell = page.getByTestId(`lane-integrated-${label}`);
    await until(async () => (await cell.getAttribute('data-source')) !== 'pending', `lane ${label}'s integrated loudness`);
    figures[label] = { lufs: number(await cell.textContent()), source: await cell.getAttribute('data-source') };
  }
  return figures;
}

test('every lane row meters its own lane, heard or not, with its integrated loudness', async (t) => {
  // A: a full-scale mono 997 Hz sine; B: the same at -20 dBFS; SRC: stereo
  // at -6 dBFS (its channels at 997 and 1994 Hz).
  const a = writeWav(join(suite.dir, 'lane-a.wav'), { seconds: 8, channels: 1, kind: 'sine', freq: 997, amplitude: 1 });
  const b = writeWav(join(suite.dir, 'lane-b.wav'), { seconds: 8, channels: 1, kind: 'sine', freq: 997, amplitude: 0.1 });
  const src = writeWav(join(suite.dir, 'lane-src.wav'), { seconds: 8, channels: 2, kind: 'sine', freq: 997, amplitude: 0.5 });
  const labels = ['A', 'B', 'SRC'];

  // Without the loudness match the figures are the page's own.
  let measured;
  {
    const server = await startWorkbench([a, b, '--source', src]);
    const { context, page, errors } = await openWorkbench(suite.browser, server.url);
    try {
      measured = await integrated(page, labels);
      for (const label of labels) assert.equal(measured[label].source, 'page');
      // A mono full-scale sine, measured as dual mono as both speakers play
      // it: about 0 LUFS, as the output meter reads it.
      assert.ok(Math.abs(measured.A.lufs) <= 0.3, `A ${measured.A.lufs}`);
      assert.ok(Math.abs(measured.B.lufs - (measured.A.lufs - 20)) <= 0.1, `B ${measured.B.lufs}`);
      await page.getByTestId('play-toggle').click();
      // A is heard; B and SRC are metered all the same.
      await until(async () => Math.abs(number(await textOf(page, 'lane-peak-B')) + 20) <= 0.1, "B's peak");
      await until(async () => Math.abs(number(await textOf(page, 'lane-peak-SRC')) + 6) <= 0.1, "SRC's peak");
      await until(async () => (await page.getByTestId('lane-clip-A').getAttribute('data-clipped')) === 'true', "A's clip light");
      assert.ok(Math.abs(number(await textOf(page, 'lane-peak-A'))) <= 0.1);
      assert.equal(await page.getByTestId('lane-clip-B').getAttribute('data-clipped'), 'false');
      await until(async () => {
        const momentaryA = number(await textOf(page, 'lane-momentary-A'));
        const momentaryB = number(await textOf(page, 'lane-momentary-B'));
        return Math.abs(momentaryB - (momentaryA - 20)) <= 0.2 && Math.abs(momentaryA - measured.A.lufs) <= 0.2;
      }, 'momentary readings 20 LU apart');
      await until(async () => Number.isFinite(number(await textOf(page, 'lane-short-term-A'))), 'a short-term reading');
      await screenshot(page, 'meters-lanes.png');
      // Stopped, the lanes and the output read silence: every figure
      // passes from a reading to "—", never through one below its floor
      // (-70 LUFS, -150 dB; the loudness filters decay through -660 LUFS).
      await page.keyboard.press(' ');
      const silent = {
        'lane-peak-A': `Pk ${NONE}`, 'lane-true-peak-A': `TP ${NONE}`, 'lane-momentary-A': `M ${NONE}`, 'lane-short-term-A': `S ${NONE}`,
        'lane-momentary-B': `M ${NONE}`, 'lane-short-term-B': `S ${NONE}`,
        'meter-peak': `Peak ${NONE} dBFS`, 'meter-true-peak': `True peak ${NONE} dBTP`, 'meter-momentary': `M ${NONE} LUFS`, 'meter-short-term': `S ${NONE} LUFS`,
      };
      const seen = new Set();
      await until(async () => {
        const shown = await texts(page, Object.keys(silent));
        shown.forEach((text) => seen.add(text));
        return shown.every((text, i) => text === Object.values(silent)[i]);
      }, 'every figure to read "—" once stopped');
      const belowFloor = [...seen].filter((text) => /LUFS|^[MS] /.test(text) ? number(text) < -70 : number(text) < -150);
      assert.deepEqual(belowFloor, []);
      await page.getByTestId('lane-clip-A').click();
      assert.equal(await page.getByTestId('lane-clip-A').getAttribute('data-clipped'), 'false');
      assert.equal(await page.getByTestId('meter-clip').getAttribute('data-clipped'), 'true');
      // While X is live, the output's figures are withheld (set against the
      // lanes' meters they would name X).
      await page.getByTestId('abx-toggle').click();
      await page.keyboard.press('c');
      assert.equal(await textOf(page, 'live-lane'), 'Live: X');
      assert.equal(await page.getByTestId('meters').getAttribute('data-concealed'), 'true');
      assert.equal(await textOf(page, 'meter-peak'), 'Peak \u2014 dBFS');
      assert.equal(await page.getByTestId('meter-clip').getAttribute('data-clipped'), 'false');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.stop();
    }
  }

  // With it, the program's figures, which the page's agree with; the lanes
  // are metered after their gains.
  const server = await startWorkbench(['--loudness-match', a, b, '--source', src]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    const shown = await integrated(page, labels);
    t.diagnostic(`integrated LUFS, page / program: ${labels.map((label) => `${label} ${measured[label].lufs} / ${shown[label].lufs}`).join(', ')}`);
    for (const label of labels) {
      assert.equal(shown[label].source, 'program');
      assert.ok(Math.abs(shown[label].lufs - measured[label].lufs) <= 0.1, `${label}: program ${shown[label].lufs}, page ${measured[label].lufs}`);
    }
    await page.getByTestId('play-toggle').click();
    // B is the quietest: A plays 20 dB down, as B does. A's file clips all
    // the same, and its light says so; the output, 20 dB down, does not.
    await until(async () => Math.abs(number(await textOf(page, 'lane-peak-A')) + 20) <= 0.1, "A's peak after its gain");
    await until(async () => Math.abs(number(await textOf(page, 'lane-peak-B')) + 20) <= 0.1, "B's peak");
    await until(async () => (await page.getByTestId('lane-clip-A').getAttribute('data-clipped')) === 'true', "A's clip light, its file clipping");
    assert.equal(await page.getByTestId('lane-clip-B').getAttribute('data-clipped'), 'false');
    assert.equal(await page.getByTestId('meter-clip').getAttribute('data-clipped'), 'false');
    await page.keyboard.press(' ');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('true peak never reads below sample peak: lone full-scale samples', async () => {
  // A: silence with a lone full-scale sample every 50 ms, so that every
  // reading holds one (the 4x interpolation alone reads it at -0.25 dB).
  const impulses = wavBytes({ seconds: 6, channels: 1, kind: 'sine', amplitude: 0 });
  for (let frame = 1200; frame < 6 * 48000; frame += 2400) impulses.writeInt16LE(-32768, 44 + 2 * frame);
  const a = join(suite.dir, 'impulses-a.wav');
  writeFileSync(a, impulses);
  const b = writeWav(join(suite.dir, 'impulses-b.wav'), { seconds: 6, channels: 1, kind: 'sine', freq: 997, amplitude: 0.1 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    await page.getByTestId('play-toggle').click();
    const pairs = [['lane-peak-A', 'lane-true-peak-A'], ['meter-peak', 'meter-true-peak']];
    await until(async () => (await textOf(page, 'lane-peak-A')) === 'Pk 0.0' && number(await textOf(page, 'meter-peak')) === 0, 'the samples at full scale');
    // Ten readings in a row, each pair read at one moment.
    const readings = [];
    while (readings.length < 10) {
      const shown = await texts(page, pairs.flat());
      if (shown.every((text) => Number.isFinite(number(text)))) readings.push(shown);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    for (const shown of readings) {
      for (let i = 0; i < shown.length; i += 2) {
        assert.ok(number(shown[i + 1]) >= number(shown[i]), `${shown[i]} / ${shown[i + 1]}`);
      }
    }
    assert.ok(readings.some((shown) => shown[1] === 'TP 0.0'), JSON.stringify(readings));
    await page.keyboard.press(' ');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test("a blind session shows A's and B's meters and loudness only after the reveal", async () => {
  const a = writeWav(join(suite.dir, 'blind-a.wav'), { seconds: 3, seed: 41, amplitude: 0.5 });
  const b = writeWav(join(suite.dir, 'blind-b.wav'), { seconds: 3, seed: 42, amplitude: 0.25 });
  const src = writeWav(join(suite.dir, 'blind-src.wav'), { seconds: 3, seed: 43 });
  const work = join(suite.dir, 'blind-work');
  mkdirSync(work, { recursive: true });
  const server = await startWorkbench(['--blind', a, b, '--source', src], { cwd: work });
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    await picturesDone(page);
    await page.getByTestId('play-toggle').click();
    await until(async () => Number.isFinite(number(await textOf(page, 'lane-momentary-SRC'))), "SRC's meter");
    assert.equal(await page.getByTestId('lane-integrated-SRC').getAttribute('data-source'), 'page');
    for (const label of ['A', 'B']) assert.equal(await page.getByTestId(`lane-meter-${label}`).count(), 0);
    await page.keyboard.press(' ');
    await concludeWith(page, 'A');
    const revealed = await integrated(page, ['A', 'B']);
    // White noise at half and a quarter of full scale: 6 dB apart, whichever file is A.
    assert.ok(Math.abs(Math.abs(revealed.A.lufs - revealed.B.lufs) - 6.02) <= 0.1, JSON.stringify(revealed));
    assert.equal(await page.getByTestId('revealed-meters').count(), 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
