// The page at three common screen sizes with an ABX run of 16 trials listed:
// the sticky top never takes more than half the window, the notes and the
// verdict stay reachable, nothing scrolls sideways and lane names are whole
// or shortened in the middle. Screenshots land in test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { LONG, artifactDir, browserSuite, screenshot, startWorkbench, textOf, writeWav } from './support.mjs';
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

const boxOf = (page, id) => page.getByTestId(id).evaluate((element) => {
  const box = element.getBoundingClientRect();
  return { top: box.top, bottom: box.bottom, left: box.left, right: box.right, height: box.height, width: box.width };
});

test('three window sizes with ABX open and 16 trials listed', async () => {
  const longA = 'Album_Master_Final_For_Streaming_Reference_2024_v1.flac';
  const longB = 'Album_Master_Final_For_Streaming_Reference_2024_v2.wav';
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
        for (const label of ['A', 'B']) {
          const name = page.getByTestId(`lane-name-${label}`);
          const shown = await name.textContent();
          const whole = await name.getAttribute('data-name');
          const [head, tail] = shown.split('…');
          assert.ok(shown === whole || (tail !== undefined && whole.startsWith(head) && whole.endsWith(tail)), `${tag}: ${shown}`);
          const nameBox = await boxOf(page, `lane-name-${label}`);
          const display = await boxOf(page, `waveform-${label}`);
          assert.ok(nameBox.right <= display.right, `${tag}: lane ${label}'s name leaves its display`);
          assert.equal(await name.getAttribute('title'), join(suite.dir, label === 'A' ? longA.replace(/\.flac$/, '.wav') : longB));
        }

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
