// The page at three common screen sizes with an ABX run of 16 trials listed,
// and again while playing with every readout showing a figure: the sticky
// top never takes more than half the window, the notes and the verdict stay
// reachable, nothing scrolls sideways, no two controls or readouts overlap,
// and lane names are whole or shortened in the middle, never to the same
// text. Screenshots land in test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { LONG, artifactDir, browserSuite, screenshot, startWorkbench, textOf, until, writeWav } from './support.mjs';
import { openPatched } from './harness.mjs';

const suite = browserSuite();

const SIZES = [
  { width: 1366, height: 768 },
  { width: 1440, height: 900 },
  { width: 390, height: 844 },
];
const TRIALS = 16;

// The element's box, and whether its centre shows the element itself (not
// the sticky top laid over it).
const reachable = (page, id) =>
  page.evaluate((testId) => {
    const element = document.querySelector(`[data-testid="${testId}"]`);
    element.scrollIntoView({ block: 'nearest' });
    const box = element.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    const hit = document.elementFromPoint(x, y);
    return { top: box.top, bottom: box.bottom, left: box.left, right: box.right, onTop: hit !== null && element.contains(hit) };
  }, id);

// Pairs of visible controls and readouts whose boxes overlap, as
// "name × name: w×h". The ones looked at: buttons, fields, elements in the
// role of a button and the innermost elements with a test id, each cut to
// the boxes that clip it (a scrolled table shows only part of its rows);
// not the marks laid over a display on purpose (playhead, region, pins,
// stretches not yet drawn). Measured at the top of the page, where the
// sticky top lies over nothing.
const overlaps = (page) =>
  page.evaluate(() => {
    const decoration = /-(playhead|region|undrawn)$|-caret-/;
    const all = [...document.querySelectorAll('button, input, select, textarea, [role="button"], [data-testid]')];
    const leaves = all.filter((element) => !all.some((other) => other !== element && element.contains(other)));
    const visibleBox = (element) => {
      const style = getComputedStyle(element);
      if (style.visibility === 'hidden' || style.display === 'none') return null;
      let { left, top, right, bottom } = element.getBoundingClientRect();
      for (let parent = element.parentElement; parent; parent = parent.parentElement) {
        const clip = getComputedStyle(parent);
        if (clip.overflowX === 'visible' && clip.overflowY === 'visible') continue;
        const box = parent.getBoundingClientRect();
        left = Math.max(left, box.left);
        top = Math.max(top, box.top);
        right = Math.min(right, box.right);
        bottom = Math.min(bottom, box.bottom);
      }
      return right - left > 0 && bottom - top > 0 ? { left, top, right, bottom } : null;
    };
    const shown = leaves
      .filter((element) => !decoration.test(element.dataset.testid ?? ''))
      .map((element) => ({ name: element.dataset.testid ?? `${element.tagName.toLowerCase()} "${element.textContent.trim().slice(0, 24)}"`, box: visibleBox(element) }))
      .filter(({ box }) => box !== null);
    const found = [];
    for (let i = 0; i < shown.length; i++) {
      for (let j = i + 1; j < shown.length; j++) {
        const [a, b] = [shown[i].box, shown[j].box];
        const width = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const height = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        // A pixel's touch is rounding, not an overlap.
        if (width > 1 && height > 1) found.push(`${shown[i].name} × ${shown[j].name}: ${Math.round(width)}×${Math.round(height)}`);
      }
    }
    return found;
  });

// The shortened name keeps the name's start and end, and what it keeps
// between comes from the name in order.
function shortenedFrom(shown, whole) {
  const pieces = shown.split('…');
  if (pieces.length === 1) return shown === whole;
  let at = 0;
  for (const piece of pieces) {
    const found = whole.indexOf(piece, at);
    if (found < 0) return false;
    at = found + piece.length;
  }
  return whole.startsWith(pieces[0]) && whole.endsWith(pieces.at(-1));
}

const boxOf = (page, id) => page.getByTestId(id).evaluate((element) => {
  const box = element.getBoundingClientRect();
  return { top: box.top, bottom: box.bottom, left: box.left, right: box.right, height: box.height, width: box.width };
});

test('three window sizes with ABX open and 16 trials listed', async () => {
  // Names that differ only in the middle, where a cut would fall.
  const longA = 'Album_Master_Final_v1_For_Streaming_Reference_2024.flac';
  const longB = 'Album_Master_Final_v2_For_Streaming_Reference_2024.wav';
  const a = writeWav(join(suite.dir, longA.replace(/\.flac$/, '.wav')), { seconds: 3, seed: 81 });
  const b = writeWav(join(suite.dir, longB), { seconds: 3, seed: 82 });
  const src = writeWav(join(suite.dir, 'source.wav'), { seconds: 3, seed: 83 });
  const server = await startWorkbench([a, b, '--source', src]);
  const words = Array.from({ length: TRIALS }, (_, i) => i);
  try {
    for (const size of SIZES) {
      const { context, page, errors } = await openPatched(suite.browser, server.url, { randomWords: words });
      try {
        await page.setViewportSize(size);
        await page.getByTestId('abx-toggle').click();
        await page.getByTestId('abx-panel').waitFor({ timeout: LONG });
        await page.getByTestId('abx-target').fill(String(TRIALS));
        await page.getByTestId('abx-target').press('Enter');
        for (let i = 0; i < TRIALS; i++) {
          await page.keyboard.press('c');
          await page.keyboard.press(i % 2 === 0 ? '1' : '2');
        }
        assert.equal(await page.getByTestId('abx-trials').locator('tbody tr').count(), TRIALS);
        const tag = `${size.width}x${size.height}`;
        await page.evaluate(() => window.scrollTo(0, 0));
        mkdirSync(artifactDir, { recursive: true });
        await page.screenshot({ path: join(artifactDir, `layout-${tag}.png`) });
        await screenshot(page, `layout-${tag}-full.png`);

        const top = await boxOf(page, 'fixed-top');
        const sticks = await page.getByTestId('fixed-top').evaluate((element) => getComputedStyle(element).position === 'sticky');
        assert.ok(!sticks || top.height <= size.height / 2, `${tag}: the sticky top is ${top.height} px of ${size.height}`);
        const widths = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
        assert.ok(widths.scroll <= widths.client, `${tag}: the page is ${widths.scroll} px wide in ${widths.client}`);
        for (const id of ['transport-position', 'zoom-fit']) {
          const box = await boxOf(page, id);
          assert.ok(box.left >= 0 && box.right <= size.width, `${tag}: ${id} spans ${box.left}..${box.right}`);
        }
        const shownNames = [];
        for (const label of ['A', 'B']) {
          const name = page.getByTestId(`lane-name-${label}`);
          const shown = await name.textContent();
          const whole = await name.getAttribute('data-name');
          shownNames.push(shown);
          assert.ok(shortenedFrom(shown, whole), `${tag}: ${shown}`);
          const nameBox = await boxOf(page, `lane-name-${label}`);
          const display = await boxOf(page, `waveform-${label}`);
          assert.ok(nameBox.right <= display.right, `${tag}: lane ${label}'s name leaves its display`);
          assert.equal(await name.getAttribute('title'), join(suite.dir, label === 'A' ? longA.replace(/\.flac$/, '.wav') : longB));
        }
        assert.notEqual(shownNames[0], shownNames[1], `${tag}: both names show as ${shownNames[0]}`);
        assert.deepEqual(await overlaps(page), [], `${tag}: overlapping boxes`);

        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        for (const id of ['composer', 'open-verdict', 'conclude']) {
          const box = await reachable(page, id);
          assert.ok(box.onTop && box.top >= 0 && box.bottom <= size.height, `${tag}: ${id} is covered at ${JSON.stringify(box)}`);
        }
        await page.screenshot({ path: join(artifactDir, `layout-${tag}-bottom.png`) });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  } finally {
    await server.stop();
  }
});

test('nothing overlaps at three window sizes while three lanes and the difference play', async () => {
  const names = ['Session_Mix_v1_Final_Streaming_Master.wav', 'Session_Mix_v2_Final_Streaming_Master.wav', 'Session_Mix_Source_Final_Streaming_Master.wav'];
  const [a, b, src] = names.map((name, i) => writeWav(join(suite.dir, name), { seconds: 20, seed: 90 + i }));
  const server = await startWorkbench([a, b, '--source', src]);
  const { context, page, errors } = await openPatched(suite.browser, server.url);
  try {
    await page.getByTestId('play-toggle').click();
    // Every readout with a figure, the widest each shows.
    for (const id of ['lane-momentary-A', 'lane-momentary-B', 'lane-momentary-SRC', 'diff-level', 'diff-depth']) {
      await until(async () => /\d/.test(await textOf(page, id)), `a figure in ${id}`);
    }
    for (const size of SIZES) {
      const tag = `${size.width}x${size.height}`;
      await page.setViewportSize(size);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await page.evaluate(() => window.scrollTo(0, 0));
      await screenshot(page, `layout-playing-${tag}.png`);
      assert.deepEqual(await overlaps(page), [], `${tag}: overlapping boxes`);
      const shown = await Promise.all(['SRC', 'A', 'B'].map((label) => textOf(page, `lane-name-${label}`)));
      assert.equal(new Set(shown).size, 3, `${tag}: ${shown.join(' | ')}`);
      // The meters sit beneath each lane's picture, not over it.
      for (const label of ['SRC', 'A', 'B']) {
        const display = await boxOf(page, `waveform-${label}`);
        const meter = await boxOf(page, `lane-meter-${label}`);
        assert.ok(meter.top >= display.bottom - 1, `${tag}: lane ${label}'s meters cover its picture (${meter.top} < ${display.bottom})`);
      }
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a lane name shows its full path on keyboard focus', async () => {
  const a = writeWav(join(suite.dir, 'focus-a.wav'), { seconds: 1, seed: 84 });
  const b = writeWav(join(suite.dir, 'focus-b.wav'), { seconds: 1, seed: 85 });
  const server = await startWorkbench([a, b]);
  const { context, page } = await openPatched(suite.browser, server.url);
  try {
    assert.equal(await page.getByTestId('lane-name-A-path').count(), 0);
    await page.getByTestId('lane-name-A').focus();
    assert.equal(await textOf(page, 'lane-name-A-path'), a);
    await page.getByTestId('lane-name-A').blur();
    assert.equal(await page.getByTestId('lane-name-A-path').count(), 0);
  } finally {
    await context.close();
    await server.stop();
  }
});
