// The page's content security policy is as tight as the page allows: a
// listener's whole session (load, play, switch, zoom, every view, ABX,
// reload, conclusion) breaks none of it. Each violation the browser reports
// is recorded by a listener that runs before any of the page's scripts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { LONG, browserSuite, concludeWith, openWorkbench, startWorkbench, tempDir, until, writeWav } from './support.mjs';

const suite = browserSuite();

const recordViolations = (context) =>
  context.addInitScript(() => {
    const seen = [];
    Object.defineProperty(window, '__violations', { value: seen });
    document.addEventListener('securitypolicyviolation', (event) => {
      seen.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });

const violations = (page) => page.evaluate(() => window.__violations);

test('a whole session breaks none of the content security policy', async () => {
  const work = tempDir('qm-policy-');
  const a = writeWav(join(suite.dir, 'policy-a.wav'), { seconds: 4, seed: 81 });
  const b = writeWav(join(suite.dir, 'policy-b.wav'), { seconds: 4, seed: 82, amplitude: 0.4 });
  const server = await startWorkbench([a, b], { cwd: work });
  const { context, page, errors } = await openWorkbench(suite.browser, server.url, { prepare: recordViolations });
  const policies = [];
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) policies.push(message.text());
  });
  try {
    await page.getByTestId('engine-state').and(page.locator('[data-pictures="done"]')).waitFor({ state: 'attached', timeout: LONG });
    await page.keyboard.press('Space');
    await page.keyboard.press('x');
    await page.keyboard.press('x');
    await page.getByTestId('zoom-in').click();
    await page.getByTestId('zoom-out').click();
    for (const view of ['waveform', 'loudness', 'spectral', 'spectrum']) {
      await page.getByTestId(`view-${view}`).click();
      await page.waitForTimeout(300);
    }
    await page.keyboard.press('Space');
    await page.getByTestId('abx-toggle').click();
    await page.getByTestId('abx-panel').waitFor({ timeout: LONG });
    await page.getByTestId('abx-answer-A').click();
    await page.getByTestId('abx-toggle').click();
    assert.deepEqual(await violations(page), []);

    await page.reload();
    await page.getByTestId('workbench').waitFor({ timeout: LONG });
    await until(async () => (await page.getByTestId('engine-state').count()) > 0, 'the engine after the reload');
    await concludeWith(page, 'A');
    assert.deepEqual(await server.exit, { code: 0, signal: null });
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(policies, []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
