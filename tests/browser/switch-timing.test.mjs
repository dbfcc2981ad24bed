// Switches land on the frame the page names: 100 switches while playing on
// the real output, the page's thread kept busy between them, and the audio
// thread's reports read as they come. A switch that reached the audio thread
// after its frame is reported (and still heard at once); none may be.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, openWorkbench, startWorkbench, until, writeWav, LONG } from './support.mjs';

const suite = browserSuite();

// Before the page's script: every event the engine's worklet posts about a
// late switch is kept, and the node is kept so the test can name a frame
// already past.
function watchLateSwitches(context) {
  return context.addInitScript(() => {
    const Native = window.AudioWorkletNode;
    window.__lateSwitches = [];
    window.AudioWorkletNode = class extends Native {
      constructor(...args) {
        super(...args);
        window.__engineNode = this;
        this.port.addEventListener('message', (event) => {
          if (event.data?.type === 'late') window.__lateSwitches.push(event.data);
        });
      }
    };
  });
}

// Holds the page's thread for `ms` milliseconds.
const busy = (page, ms) => page.evaluate((ms) => {
  const end = performance.now() + ms;
  while (performance.now() < end);
}, ms);

test('100 switches while playing, with the page busy between them, all land on their named frame', async () => {
  const a = writeWav(join(suite.dir, 'timing-a.wav'), { seconds: 40, seed: 1 });
  const b = writeWav(join(suite.dir, 'timing-b.wav'), { seconds: 40, seed: 2 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url, { prepare: watchLateSwitches });
  try {
    await page.locator('[data-testid="engine-state"][data-pages="ready"]').waitFor({ state: 'attached', timeout: LONG });
    await page.keyboard.press(' ');
    await page.getByTestId('play-toggle').getByText('Stop').waitFor({ timeout: LONG });
    for (let i = 0; i < 100; i++) {
      await busy(page, 5 + (i % 7) * 5);
      await page.keyboard.press('x');
      await new Promise((r) => setTimeout(r, 20 + (i % 5) * 10));
    }
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await page.getByTestId('play-toggle').textContent(), 'Stop', 'still playing after the switches');
    assert.deepEqual(await page.evaluate(() => window.__lateSwitches), []);

    // A frame already rendered is reported late, so the count above means something.
    await page.evaluate(() => window.__engineNode.port.postMessage({ type: 'voice', terms: [{ lane: 0, gain: 1 }], at: 0, shape: 'power' }));
    const late = await until(() => page.evaluate(() => window.__lateSwitches.length && window.__lateSwitches), 'the late switch to be reported');
    assert.equal(late.length, 1);
    assert.equal(late[0].at, 0);
    assert.ok(late[0].heard > 0, `heard from frame ${late[0].heard}`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
